// Whole-column kernels of the collection built-ins: sign, clamping,
// membership, shifts, running aggregates, reordering and the reductions
// product and kurtosis. Each works on the column as it is (no boxing of
// elements); the built-ins and the expression evaluator share them.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Integers of any width and floats (the element types that have a sign,
// a product and moments).
bool is_numeric_type(const arrow::DataType& type);

// The sign of every value as a float: f32 columns give f32, every other
// numeric column f64. A zero keeps itself, NaN stays NaN, nulls stay null;
// name and chunks are kept. Numeric columns only.
Result<Series> series_sign_float(const Series& series);

// The same as -1, 0 or 1 in i64; NaN becomes null.
Result<Series> series_sign(const Series& series);

// Values below `lower` raised to it and values above `upper` lowered to
// it; each bound holds one value (for every row) or one per row. A null
// bound element leaves that side of the row unbounded; a null value stays
// null. Bounds are cast to the values' element type first.
Result<Series> series_clip(const Series& values, const Series& lower, const Series& upper);

// Per value of `values`, whether it occurs in `set` (a null finds a null).
// The set is cast to the values' element type when the two differ.
Result<Series> series_is_in(const Series& values, const Series& set);

// The values moved n places towards the end (towards the start for a
// negative n); the vacated places are null and the length stays.
Result<Series> series_shift(const Series& series, int64_t n);

enum class Cumulative : uint8_t { Max, Min, Sum, Prod, Count };
// The running aggregate from the first value up to each value; a null
// stays null and is passed over. Count gives u32 counts of present values.
Result<Series> series_cumulative(const Series& series, Cumulative kind);

// The values last first.
Result<Series> series_reverse(const Series& series);

// The values in an order drawn from the seed: the same seed gives the
// same permutation of a column of the same length.
Result<Series> series_shuffle(const Series& series, uint64_t seed);

// Positions of the first occurrence of each distinct value, ascending;
// nulls count as one value.
Result<Series> series_unique_stable(const Series& series);

// The distinct rows of a table, the first of each kept in place.
Result<DataFrame> frame_distinct_rows(const DataFrame& df);

// Rows become columns named column_0, column_1, ...; the columns are
// brought to one element type first.
Result<DataFrame> frame_transpose(const DataFrame& df);

// The product of the present values: i64 for signed integers, u64 for
// unsigned ones, the float type for floats; 1 for a column without values.
Result<std::shared_ptr<arrow::Scalar>> series_product(const Series& series);

// Excess (Fisher) kurtosis in the population form, over the present
// values; nothing when there are none. Numeric columns only.
Result<std::optional<double>> series_kurtosis(const Series& series);

// The median of the present values of a numeric column, interpolated
// linearly; nothing when there is none or the column is not numeric.
Result<std::optional<double>> series_median(const Series& series);

}  // namespace brumo::frame
