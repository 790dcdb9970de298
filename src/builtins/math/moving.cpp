// The moving-window built-ins `mmax` .. `mskew`: a trailing window of w
// rows, at least one value per window; an expression gives the engine's
// rolling function with the same options.
#include <string>

#include "builtins/math/math_builtins.h"
#include "frame/expr/expr.h"
#include "frame/kernels/rolling.h"
#include "value/arg_type.h"

namespace brumo::math {
namespace {

// One moving statistic in both its forms: `fn_name` serves expressions, `stat` serves the series
// kernel, and `ddof` serves both.
struct MovingSpec {
  const char* fn_name;
  frame::RollingStat stat;
  // Taken off the count in the divisor of a variance or deviation: for the values 1 and 3, 0 gives
  // a variance of 1 and 1 gives 2.
  int ddof;
};

// Indexed by the numeric value of `Moving`, so the order here must be the order of that enum; a
// row out of place would silently compute another statistic. Variance and deviation stand twice
// under one engine name and differ in `ddof` alone.
constexpr MovingSpec kMoving[] = {
    {"rolling_max", frame::RollingStat::Max, 0},       {"rolling_min", frame::RollingStat::Min, 0},
    {"rolling_sum", frame::RollingStat::Sum, 0},       {"rolling_mean", frame::RollingStat::Mean, 0},
    {"rolling_median", frame::RollingStat::Median, 0}, {"rolling_var", frame::RollingStat::Var, 0},
    {"rolling_var", frame::RollingStat::Var, 1},       {"rolling_std", frame::RollingStat::Std, 0},
    {"rolling_std", frame::RollingStat::Std, 1},       {"rolling_skew", frame::RollingStat::Skew, 0},
};

// Does the window's type check for calls that have not gone through `check_arg_types`, before the
// value is read as an integer.
Result<int64_t> window_of(const OmbraObj& w) {
  if (!w.is_int_like()) return BrumoErr::MismatchedTypeErr("i64", type_name(w));
  return math_to_i64(w);
}

Result<OmbraObj> moving_expr(const MovingSpec& row, int64_t window, const OmbraObj& series) {
  BRUMO_ASSIGN_OR_RETURN(auto e, series.to_lit_expr());
  // `min_periods` of 1 gives the first rows a result from what they have: a window of 3 over 1, 2,
  // 3 sums to 1, 3, 6.
  frame::ExprOptions options{{"window_size", window}, {"min_periods", int64_t{1}}, {"center", false}};
  // `ddof` goes only to the two statistics that divide by a reduced count.
  if (row.stat == frame::RollingStat::Var || row.stat == frame::RollingStat::Std)
    options.emplace_back("ddof", int64_t{row.ddof});
  // The median is asked for as the 0.5 quantile; with `midpoint`, an even window such as 1, 2, 3,
  // 4 gives 2.5.
  if (row.stat == frame::RollingStat::Median) {
    options.emplace_back("quantile", 0.5);
    options.emplace_back("method", std::string("midpoint"));
  }
  return OmbraObj::expr(frame::function(row.fn_name, {std::move(e)}, std::move(options)));
}

Result<OmbraObj> moving_series(const MovingSpec& row, int64_t window, const OmbraObj& series) {
  // The argument check of the callers names a class of values, so the kind itself is still tested
  // here before the kernel gets a series.
  auto* s = series.get_if<Kind::Series>();
  if (!s) return BrumoErr::MismatchedTypeErr("series", type_name(series));
  frame::RollingOptions options;
  // A negative window is a count past any series: the running statistic.
  options.window = static_cast<uint64_t>(window);
  options.ddof = row.ddof;
  auto out = frame::series_rolling(*s, row.stat, options);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::series(std::move(*out));
}

}  // namespace

template <Moving M>
Result<OmbraObj> moving_builtin(Args args) {
  const MovingSpec& row = kMoving[static_cast<size_t>(M)];
  // Expressions branch off before `check_arg_types`, whose list here describes concrete values;
  // the window is then checked by `window_of` alone.
  if (args[1].is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t w, window_of(args[0]));
    return moving_expr(row, w, args[1]);
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::BoolsIntsFloats}));
  BRUMO_ASSIGN_OR_RETURN(int64_t w, math_to_i64(args[0]));
  return moving_series(row, w, args[1]);
}

Result<OmbraObj> mskew_builtin(Args args) {
  const MovingSpec& row = kMoving[static_cast<size_t>(Moving::Skew)];
  BRUMO_ASSIGN_OR_RETURN(int64_t w, window_of(args[0]));
  if (args[1].is(Kind::Expr)) {
    // The expression branch has to test the sign itself, since it returns before the test further
    // down.
    if (w < 0) return BrumoErr::Err("Requires a positive window size, got " + std::to_string(w));
    return moving_expr(row, w, args[1]);
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::BoolsIntsFloats}));
  // Tested after the argument types, so a wrong series type is reported ahead of a negative
  // window.
  if (w < 0) return BrumoErr::Err("Requires a positive window size, got " + args[0].fmt());
  return moving_series(row, w, args[1]);
}

// The template body lives in this file, so each statistic used by the registration rows is
// instantiated here; skew goes through `mskew_builtin` and needs none.
template Result<OmbraObj> moving_builtin<Moving::Max>(Args);
template Result<OmbraObj> moving_builtin<Moving::Min>(Args);
template Result<OmbraObj> moving_builtin<Moving::Sum>(Args);
template Result<OmbraObj> moving_builtin<Moving::Mean>(Args);
template Result<OmbraObj> moving_builtin<Moving::Median>(Args);
template Result<OmbraObj> moving_builtin<Moving::Var0>(Args);
template Result<OmbraObj> moving_builtin<Moving::Var1>(Args);
template Result<OmbraObj> moving_builtin<Moving::Std0>(Args);
template Result<OmbraObj> moving_builtin<Moving::Std1>(Args);

}  // namespace brumo::math
