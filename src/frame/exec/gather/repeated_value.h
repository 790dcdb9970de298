// A column of one value repeated, as a broadcast of an atom over a table
// gives it (`update c: 0 from t`): the value is written into a fresh buffer
// a piece per task on the engine's pool, so that the pages of a long column
// are first touched by every thread instead of by one.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace brumo::frame {

// `length` copies of `value`: numbers, times, symbol codes, texts and bytes
// written on the pool, nulls and other types as Arrow repeats them.
Result<std::shared_ptr<arrow::Array>> repeated_value(const arrow::Scalar& value, int64_t length);

}  // namespace brumo::frame
