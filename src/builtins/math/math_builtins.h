// The native callbacks of the math built-ins (registered in math_rows.cpp)
// and the float dispatcher they share.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "frame/kernels/ewm.h"
#include "frame/kernels/float_math.h"
#include "value/ombra_obj.h"

namespace brumo::math {

// The engine's name of a float function (`sin`, `arcsin`, ...) as a
// template argument: also the name its errors carry.
template <size_t N>
struct FloatFnName {
  char text[N];
  constexpr FloatFnName(const char (&name)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// No base: the expression form calls the function of the same name.
constexpr double kNoLogBase = 0.0;

// A one-argument float built-in: `fn_name`'s function over atoms, series,
// matrices and containers; on an expression, the engine's function of that
// name, or a logarithm by `log_base` when there is one.
Result<OmbraObj> float_math(Args args, std::string_view fn_name, double log_base);

template <FloatFnName Fn, double LogBase>
Result<OmbraObj> float_math_builtin(Args args) {
  return float_math(args, Fn.view(), LogBase);
}

// The error of a float built-in: its error name and the type of the value
// the built-in itself was given, whatever nested item failed.
struct FloatMathErr {
  std::string_view name;
  const OmbraObj& argument;
  BrumoErr operator()() const;
};

// `fn` applied element by element to an atom, series, matrix, mixed list
// or dictionary (recursively); Null stays Null; other kinds give `err`.
Result<OmbraObj> unary_float_math(const OmbraObj& value, const frame::FloatFn& fn, const FloatMathErr& err);

Result<OmbraObj> abs_builtin(Args args);
Result<OmbraObj> neg_builtin(Args args);
Result<OmbraObj> all_builtin(Args args);
Result<OmbraObj> any_builtin(Args args);
Result<OmbraObj> null_builtin(Args args);

Result<OmbraObj> pow_builtin(Args args);
Result<OmbraObj> mod_builtin(Args args);
Result<OmbraObj> log_builtin(Args args);
Result<OmbraObj> round_builtin(Args args);

// The moving-window built-ins, in registration order (`mskew` has its own
// order of checks).
enum class Moving : uint8_t { Max, Min, Sum, Mean, Median, Var0, Var1, Std0, Std1, Skew };

template <Moving M>
Result<OmbraObj> moving_builtin(Args args);
Result<OmbraObj> mskew_builtin(Args args);

// `emean`, `evar`, `estd` by their statistic, and `quantile`.
template <frame::EwmStat S>
Result<OmbraObj> ewm_builtin(Args args);
Result<OmbraObj> quantile_builtin(Args args);

Result<OmbraObj> wsum_builtin(Args args);
Result<OmbraObj> wmean_builtin(Args args);
Result<OmbraObj> ss_builtin(Args args);
Result<OmbraObj> ssr_builtin(Args args);

Result<OmbraObj> top_builtin(Args args);
Result<OmbraObj> bottom_builtin(Args args);
Result<OmbraObj> corr_builtin(Args args);
Result<OmbraObj> cov0_builtin(Args args);
Result<OmbraObj> cov1_builtin(Args args);
Result<OmbraObj> mode_builtin(Args args);
Result<OmbraObj> rank_builtin(Args args);

// An integer-like atom (Boolean .. Duration) as its 64-bit count.
Result<int64_t> math_to_i64(const OmbraObj& value);

}  // namespace brumo::math
