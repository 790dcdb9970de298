// `emean`, `evar`, `estd` (exponentially weighted, adjusted, bias-corrected,
// missing values skipped) and `quantile` (midpoint method).
#include <arrow/api.h>

#include "builtins/expressions/expr_pair.h"
#include "builtins/math/math_builtins.h"
#include "frame/expr/expr.h"
#include "frame/kernels/ewm.h"
#include "value/arg_type.h"

namespace brumo::math {
namespace {

// Indexed by the numeric value of `EwmStat`, so the names must keep that enum's order.
constexpr const char* kEwmNames[] = {"ewm_mean", "ewm_var", "ewm_std"};

}  // namespace

template <frame::EwmStat S>
Result<OmbraObj> ewm_builtin(Args args) {
  const OmbraObj& a = args[0];
  const OmbraObj& series = args[1];
  // The series alone chooses the branch. `alpha` has to convert to a plain number in both, so it
  // cannot vary by row.
  if (series.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(double alpha, a.to_f64());
    BRUMO_ASSIGN_OR_RETURN(auto e, series.to_lit_expr());
    // With `adjust`, the weights seen so far are divided out: alpha 0.5 over 1, 3 gives (3 + 0.5 *
    // 1) / 1.5, about 2.33, in the second row.
    frame::ExprOptions options{{"alpha", alpha},
                               {"adjust", true},
                               {"bias", false},
                               {"min_periods", int64_t{1}},
                               {"ignore_nulls", true}};
    return OmbraObj::expr(frame::function(kEwmNames[static_cast<size_t>(S)], {std::move(e)}, std::move(options)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolIntFloat, ArgType::Series}));
  BRUMO_ASSIGN_OR_RETURN(double alpha, a.to_f64());
  auto out = frame::series_ewm(series.get<Kind::Series>(), S, alpha);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::series(std::move(*out));
}

// The registration rows take the address of these three, while the template body is visible only
// here.
template Result<OmbraObj> ewm_builtin<frame::EwmStat::Mean>(Args);
template Result<OmbraObj> ewm_builtin<frame::EwmStat::Var>(Args);
template Result<OmbraObj> ewm_builtin<frame::EwmStat::Std>(Args);

// The values come first and the percentile second, whatever the
// parameter names say.
Result<OmbraObj> quantile_builtin(Args args) {
  const OmbraObj& values = args[0];
  const OmbraObj& percentile = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(values, percentile));
  // Either operand may have brought the call here, so the percentile can itself be an expression.
  if (road) {
    return OmbraObj::expr(
        frame::function("quantile", {road->first, road->second}, {{"method", std::string("midpoint")}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloats, ArgType::BoolIntFloat}));
  BRUMO_ASSIGN_OR_RETURN(double q, percentile.to_f64());
  // Conversion lets the one kernel serve whatever kinds of values the check above admits.
  BRUMO_ASSIGN_OR_RETURN(auto s, values.to_series());
  auto out = frame::series_quantile(s, q);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  // The outer result holds errors and the inner one an absent quantile, which is returned as null.
  // Where there is one, `midpoint` averages the two neighbours: 0.3 over 1, 2, 3, 4 gives 1.5.
  if (!*out) return OmbraObj::null();
  return OmbraObj::f64(**out);
}

}  // namespace brumo::math
