// Whole-column kernels of the collection built-ins: reductions to one
// value, dispersion, neighbours, null filling and sorting. Each works on
// one series and leaves it unchanged; nulls are skipped by the reductions
// and keep their positions in the element-wise results.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// The largest (or smallest) value as a scalar of the series' own type; a
// null scalar when there is none. Float NaN values are skipped like nulls
// (an all-NaN float series gives a null scalar too).
Result<std::shared_ptr<arrow::Scalar>> series_extreme(const Series& series, bool largest);

// Sums over the valid values: booleans and integers in wrapping 64-bit
// arithmetic (a boolean counts 1 for true), floats in f64, and durations
// by their stored counts. 0 when there is no value.
Result<int64_t> series_sum_i64(const Series& series);
Result<double> series_sum_f64(const Series& series);

// The sum of every row's list (inner booleans and integers give an i64,
// inner floats keep their type); an empty list sums to 0, a null row
// stays null.
Result<Series> series_list_sum(const Series& lists);

// The arithmetic mean of the valid values of a boolean, numeric, decimal
// or temporal series (temporal values by their stored counts); nothing for
// other element types and for a series without values.
Result<std::optional<double>> series_mean(const Series& series);

// Variance with `ddof` delta degrees of freedom (or its square root);
// nothing when there are no more values than ddof. Numeric series only.
Result<std::optional<double>> series_dispersion(const Series& series, int ddof, bool root);

// The biased skewness (third central moment over the second to the power
// 1.5); nothing for a series without values. Numeric series only.
Result<std::optional<double>> series_skew(const Series& series);

// The number of distinct values; null counts as one value.
Result<int64_t> series_n_unique(const Series& series);

// The quantile q of each trailing window of `window` rows (at least one
// value per window), midpoint interpolation; f32 stays f32, every other
// numeric type gives f64. A q outside 0 .. 1 or an empty window is an error.
Result<Series> series_rolling_quantile(const Series& series, double q, uint64_t window);

// Nulls filled with the nearest value before them (forward) or after them;
// nulls without such a value stay null.
Result<Series> series_fill_direction(const Series& series, bool forward);

// Runs of nulls between two values replaced by the straight line between
// them, by position; f32 stays f32, every other numeric type gives f64.
Result<Series> series_interpolate_linear(const Series& series);


// Element i minus element i - 1, element 0 null. Unsigned integers give
// the next wider signed type (u64 values past i64 become null), dates give
// microsecond durations, date-times and times give durations.
Result<Series> series_diff(const Series& series);

// (x[i] - x[i-1]) / x[i-1] over the series filled forward, element 0 null;
// f32 stays f32, every other numeric type is computed in f64.
Result<Series> series_pct_change(const Series& series);

// Sorted ascending or descending with nulls first; equal values in any order.
Result<Series> series_sorted(const Series& series, bool descending);

}  // namespace brumo::frame
