// Weighted sums and means of two columns of equal length.
#pragma once

#include <cstdint>
#include <variant>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// sum(weights * values), skipping rows where either is missing. Two
// integer columns give a wrapping i64 sum; otherwise both are taken as
// floats and the sum is a f64.
Result<std::variant<int64_t, double>> weighted_sum(const Series& weights, const Series& values);

// sum(weights * values) / sum(weights), both sums over floats (a zero
// weight sum gives an infinity or NaN).
Result<double> weighted_mean(const Series& weights, const Series& values);

}  // namespace brumo::frame
