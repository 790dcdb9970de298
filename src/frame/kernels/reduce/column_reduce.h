// Reductions of a column's valid values at memory speed: each piece of
// the column (column_pieces.h) on the engine's pool, read where it lies
// in its own element type, the pieces' results combined in row order.
// Pieces without nulls take a loop with no null checks.
//
// Floats are added in pieces of a fixed number of rows, each piece in
// eight lanes (row i in lane i mod 8, the lanes added pairwise), the
// pieces one after the other: the sum does not depend on the number of
// threads, and rounds no worse than adding one by one.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"

namespace brumo::frame {

struct FloatSum {
  double total = 0.0;
  int64_t count = 0;  // valid values
};

// The valid values of a boolean, integer, float or temporal column (by
// their stored counts) as doubles, added; an error for another type.
Result<FloatSum> column_float_sum(const arrow::ChunkedArray& column);

// The valid values of a boolean or integer column added in wrapping 64-bit
// arithmetic (booleans count 1 for true); an error for another type.
Result<uint64_t> column_wrapping_sum(const arrow::ChunkedArray& column);

// The largest (smallest) valid value of a fixed-width numeric or temporal
// column, NaN passed over, as a scalar of the column's type; a null
// scalar when there is none. Nothing for other element types.
Result<std::optional<std::shared_ptr<arrow::Scalar>>> column_extreme(const arrow::ChunkedArray& column,
                                                                      bool largest);

}  // namespace brumo::frame
