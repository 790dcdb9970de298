// Byte ranges into one UTF-8 source text: start inclusive, end exclusive.
#pragma once

#include <cstddef>

namespace brumo {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const Span&) const = default;
};

}  // namespace brumo
