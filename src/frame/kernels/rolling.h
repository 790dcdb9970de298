// Statistics over a trailing window: row i of the result is the statistic
// of the valid values among rows max(0, i - window + 1) .. i; a window with
// fewer than `min_periods` valid values gives null.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class RollingStat : uint8_t { Max, Min, Sum, Mean, Median, Var, Std, Skew };

struct RollingOptions {
  uint64_t window = 1;
  uint64_t min_periods = 1;
  int ddof = 0;  // Var and Std: divide by n - ddof
};

// By expression-function name: "rolling_max", "rolling_min", "rolling_sum",
// "rolling_mean", "rolling_median", "rolling_var", "rolling_std",
// "rolling_skew".
std::optional<RollingStat> rolling_stat_named(std::string_view name);

// Max and Min keep the element type; Sum keeps 32- and 64-bit integers and
// widens narrower ones to 64 bits (wrapping, as integer sums do); the
// others give f32 for a f32 series and f64 for every other. NaN in a
// window makes its statistic NaN. Numeric series only.
Result<Series> series_rolling(const Series& series, RollingStat stat, const RollingOptions& options);

}  // namespace brumo::frame
