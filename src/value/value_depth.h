// The one limit on how deeply values nest: lists and dictionaries inside
// each other, and nested column types (lists of lists, structs). Every walk
// over a value that recurses (conversions, display, encodings, files)
// refuses deeper values with nested_too_deeply() instead of running out of
// stack; freeing and copying work at any depth.
#pragma once

#include <cstddef>
#include <string>

#include "value/brumo_err.h"

namespace brumo {

inline constexpr size_t kMaxValueDepth = 256;

inline BrumoErr nested_too_deeply() {
  return BrumoErr::Err("value nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

}  // namespace brumo
