// Floor division over buffers: integers rounded towards negative
// infinity, a zero divisor giving a missing element and the most negative
// value divided by -1 wrapping to itself; floats through floor.
#pragma once

#include <arrow/api.h>

#include <memory>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// An i64 column divided by one divisor other than 0 and -1, by multiply
// and shift rather than a division per element. Nulls stay where they were.
Result<std::shared_ptr<arrow::Array>> floor_div_i64_by(const arrow::Int64Array& values, int64_t d);

// Two sides of one numeric type, each a column or one broadcast scalar,
// `length` elements out.
Result<std::shared_ptr<arrow::Array>> floor_div_columns(const arrow::Datum& left, const arrow::Datum& right,
                                                        int64_t length);

}  // namespace brumo::frame
