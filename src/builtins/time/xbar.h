// Bucketing: every value moved down to a multiple of a bar size, on atoms,
// on series and (through XbarUdf) on query columns.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"

namespace brumo {

// The 64-bit count of an integer-like atom (Boolean .. Duration); any other
// value is MismatchedTypeErr("i64", its type name).
Result<int64_t> basic_to_i64(const OmbraObj& atom);

// The buckets of `values` by `bar` (one bar for every row, or one per row).
// Both columns must be numeric or temporal.
Result<frame::Series> xbar_series(const frame::Series& values, const frame::Series& bar);

// xbar(bar_size, series): the built-in.
Result<OmbraObj> xbar(Args args);

}  // namespace brumo
