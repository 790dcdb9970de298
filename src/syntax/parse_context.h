// What the conversion of one parse knows about its source: the name shown in
// reports, the whole text (reports quote it, function values take their text
// from it), the index under which the engine registered it, and its syntax.
#pragma once

#include <cstddef>
#include <string_view>

#include "value/lang.h"

namespace brumo {

struct ParseContext {
  std::string_view source_name;
  std::string_view source;
  size_t source_id = 0;
  Lang lang = Lang::Tarvik;
};

}  // namespace brumo
