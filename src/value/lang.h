// The syntax of a source or a function, and a position in a registered source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brumo {

enum class Lang : uint8_t { Brumo, Tarvik };

// "Brumo" or "Tarvik".
const char* lang_debug_name(Lang lang);

struct SourcePos {
  size_t source_id = 0;  // which registered source
  size_t pos = 0;        // byte offset into that source

  bool operator==(const SourcePos&) const = default;
};

}  // namespace brumo
