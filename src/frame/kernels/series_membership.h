// Whole-column membership and range tests, and filtering by a mask.
#pragma once

// series_is_in (whether each value occurs in a set) lives with the
// collection transforms.
#include "frame/kernels/collection_transforms.h"

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {


// The rows where the mask is true, in order, under the column's name.
Result<Series> series_filter(const Series& values, const Series& mask);

// Per row lower <= value <= upper, with the engine's comparisons: a
// one-row bound serves every row, a bound of the column's length compares
// row by row; a null on any side gives null.
Result<Series> series_between(const Series& values, const Series& lower, const Series& upper);

}  // namespace brumo::frame
