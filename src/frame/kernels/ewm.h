// Exponentially weighted statistics and the quantile of a series.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class EwmStat : uint8_t { Mean, Var, Std };

// By expression-function name: "ewm_mean", "ewm_var", "ewm_std".
std::optional<EwmStat> ewm_stat_named(std::string_view name);

// With weights (1 - alpha)^k for the observation k valid steps back,
// normalised by their sum (adjusted), missing elements skipped and left
// missing, a value from the first observation on. The variance is
// bias-corrected; with one observation it is missing. A f32 series gives
// f32, any other is cast non-strictly to f64 first. An alpha outside
// (0, 1] is an error.
Result<Series> series_ewm(const Series& series, EwmStat stat, double alpha);

// The quantile q of the valid values by the midpoint method (the mean of
// the two values around the position q * (n - 1)); nothing for a series
// without values. A q outside 0 .. 1 is an error. A NaN is a value, the
// largest of all, as in the order a sort gives: medians and quantiles of
// every path agree on it.
Result<std::optional<double>> series_quantile(const Series& series, double q);

// Whether a float series holds a NaN among its valid values.
bool has_nan(const Series& series);

// The quantile q (0 .. 1) of values (not empty; reordered), NaN the
// largest value, between the two values around q * (n - 1) by the method.
enum class QuantileMethod : uint8_t { Linear, Lower, Higher, Midpoint };
double quantile_nan_last(std::span<double> values, double q, QuantileMethod method);

// The value by the method at `position` between the values at its floor
// (low) and the next one (high).
double quantile_between(double low, double high, double position, QuantileMethod method);

// The valid values of a numeric series as f64, in row order.
Result<std::vector<double>> valid_doubles(const Series& series);

}  // namespace brumo::frame
