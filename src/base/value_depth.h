// The one limit on how deeply values nest: lists and dictionaries inside
// each other, and nested column types (lists of lists, structs). Every walk
// over a value that recurses (conversions, display, encodings, files)
// refuses deeper values with nested_too_deeply() instead of running out of
// stack; freeing and copying work at any depth.
#pragma once

#include <cstddef>
#include <string>

#include "base/brumo_err.h"

namespace brumo {

// Arrow's IPC reader verifies its schema messages to a fixed depth, which a
// column type nested much past 120 levels exceeds: the limit stays below it,
// so that every value the engine holds can be written and read back.
inline constexpr size_t kMaxValueDepth = 100;

inline BrumoErr nested_too_deeply() {
  return BrumoErr::Err("value nested deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

}  // namespace brumo
