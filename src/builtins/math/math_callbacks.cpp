/*
 * Pairs the names of the math built-ins with the functions that carry them out and hands the list
 * out as a span. The one-argument float functions are instances of a single template, so they
 * share one body and differ only in their template argument; moving windows and exponentially
 * weighted statistics follow the same pattern, and the rest are plain functions. Nothing is
 * computed here: a caller reads the pairs and calls through the pointers.
 */
#include "builtins/library_callbacks.h"
#include "builtins/math/math_builtins.h"

namespace brumo {

std::span<const NamedCallback> math_callbacks() {
  using math::FloatMath;
  using math::float_math_builtin;
  // The array is static because the returned span only points at it; a local array would be gone
  // when the function returns. Each template argument gives a separate function with its own
  // address, so a plain pointer is enough and no entry carries state. `mskew` names its own
  // function instead of a moving_builtin instance, because it checks its arguments in a different
  // order.
  static const NamedCallback list[] = {
      {"ln", &float_math_builtin<FloatMath::Ln>},
      {"log10", &float_math_builtin<FloatMath::Log10>},
      {"log1p", &float_math_builtin<FloatMath::Log1p>},
      {"exp", &float_math_builtin<FloatMath::Exp>},
      {"sqrt", &float_math_builtin<FloatMath::Sqrt>},
      {"cbrt", &float_math_builtin<FloatMath::Cbrt>},
      {"floor", &float_math_builtin<FloatMath::Floor>},
      {"ceil", &float_math_builtin<FloatMath::Ceil>},
      {"sin", &float_math_builtin<FloatMath::Sin>},
      {"cos", &float_math_builtin<FloatMath::Cos>},
      {"tan", &float_math_builtin<FloatMath::Tan>},
      {"cot", &float_math_builtin<FloatMath::Cot>},
      {"asin", &float_math_builtin<FloatMath::Asin>},
      {"acos", &float_math_builtin<FloatMath::Acos>},
      {"atan", &float_math_builtin<FloatMath::Atan>},
      {"sinh", &float_math_builtin<FloatMath::Sinh>},
      {"cosh", &float_math_builtin<FloatMath::Cosh>},
      {"tanh", &float_math_builtin<FloatMath::Tanh>},
      {"asinh", &float_math_builtin<FloatMath::Asinh>},
      {"acosh", &float_math_builtin<FloatMath::Acosh>},
      {"atanh", &float_math_builtin<FloatMath::Atanh>},
      {"abs", &math::abs_builtin},
      {"neg", &math::neg_builtin},
      {"all", &math::all_builtin},
      {"any", &math::any_builtin},
      {"null", &math::null_builtin},
      {"pow", &math::pow_builtin},
      {"mod", &math::mod_builtin},
      {"log", &math::log_builtin},
      {"round", &math::round_builtin},
      {"mmax", &math::moving_builtin<math::Moving::Max>},
      {"mmin", &math::moving_builtin<math::Moving::Min>},
      {"msum", &math::moving_builtin<math::Moving::Sum>},
      {"mmean", &math::moving_builtin<math::Moving::Mean>},
      {"mmedian", &math::moving_builtin<math::Moving::Median>},
      {"mvar0", &math::moving_builtin<math::Moving::Var0>},
      {"mvar1", &math::moving_builtin<math::Moving::Var1>},
      {"mstd0", &math::moving_builtin<math::Moving::Std0>},
      {"mstd1", &math::moving_builtin<math::Moving::Std1>},
      {"mskew", &math::mskew_builtin},
      {"emean", &math::ewm_builtin<frame::EwmStat::Mean>},
      {"evar", &math::ewm_builtin<frame::EwmStat::Var>},
      {"estd", &math::ewm_builtin<frame::EwmStat::Std>},
      {"quantile", &math::quantile_builtin},
      {"wsum", &math::wsum_builtin},
      {"wmean", &math::wmean_builtin},
      {"ss", &math::ss_builtin},
      {"ssr", &math::ssr_builtin},
      {"top", &math::top_builtin},
      {"bottom", &math::bottom_builtin},
      {"corr", &math::corr_builtin},
      {"cov0", &math::cov0_builtin},
      {"cov1", &math::cov1_builtin},
      {"mode", &math::mode_builtin},
      {"rank", &math::rank_builtin},
  };
  // The span takes its length from the array, so adding an entry needs no count to be updated.
  return list;
}

}  // namespace brumo
