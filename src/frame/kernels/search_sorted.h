// Insertion positions of values in an ascending column.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class SearchSide : uint8_t { Left, Right };

// For each value, the position at which it would be inserted into the
// ascending `sorted` (nulls taken as smallest): before equal values (Left)
// or after them (Right). A null value gives a null position. Values are
// compared as floats when either side is float, else as the column's
// element type (values of another type cast to it non-strictly). The
// positions are an i64 series named like `sorted`.
Result<Series> series_search_sorted(const Series& sorted, const Series& values, SearchSide side);

}  // namespace brumo::frame
