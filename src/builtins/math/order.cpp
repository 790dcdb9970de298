// `top`, `bottom`, `corr`, `cov0`, `cov1`, `mode` and `rank`.
#include <arrow/api.h>

#include <cmath>
#include <initializer_list>

#include "builtins/expressions/expr_pair.h"
#include "builtins/math/math_builtins.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr.h"
#include "frame/kernels/order_stats.h"
#include "value/arg_type.h"

namespace brumo::math {
namespace {

// Shared body of `top` and `bottom`. The script passes the count first and the series second, and
// `smallest` picks the end of the order that is taken.
Result<OmbraObj> top_or_bottom(Args args, bool smallest) {
  const OmbraObj& k = args[0];
  const OmbraObj& series = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(k, series));
  if (road) {
    // The engine function wants the values before the count, hence `second` ahead of `first`. The
    // `descending` option carries `smallest`: false for `top`, true for `bottom`.
    return OmbraObj::expr(frame::function("top_k", {road->second, road->first}, {{"descending", smallest}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::Series}));
  // Read only after the type check has accepted both arguments; the count is handed to the kernel
  // as it is, sign included.
  BRUMO_ASSIGN_OR_RETURN(int64_t count, math_to_i64(k));
  auto out = frame::series_top_k(series.get<Kind::Series>(), count, smallest);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::series(std::move(*out));
}

bool one_of(arrow::Type::type id, std::initializer_list<arrow::Type::type> ids) {
  for (auto i : ids)
    if (i == id) return true;
  return false;
}

// Shared body of `corr`, `cov0` and `cov1`. Expressions become a `corr` node with the method as an
// option, while two series are checked for length and type and reduced to one number at once.
Result<OmbraObj> dependence(Args args, frame::Dependence kind, int ddof) {
  const OmbraObj& p1 = args[0];
  const OmbraObj& p2 = args[1];
  const bool pearson = kind == frame::Dependence::Pearson;
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(p1, p2));
  if (road) {
    auto& [x, y] = *road;
    frame::ExprOptions options{{"method", std::string(pearson ? "pearson" : "covariance")}};
    // Only covariance takes `ddof`; the Pearson node is built without it.
    if (!pearson) options.emplace_back("ddof", int64_t{ddof});
    return OmbraObj::expr(frame::function("corr", {std::move(x), std::move(y)}, std::move(options)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Series, ArgType::Series}));
  const auto& x = p1.get<Kind::Series>();
  const auto& y = p2.get<Kind::Series>();
  // Values are paired by position, so unequal lengths are an error and nothing is stretched to
  // fit.
  if (x.length() != y.length()) return BrumoErr::MismatchedLengthErr(x.length(), y.length());
  using T = arrow::Type;
  // The type of `x` alone decides the treatment. An i64 `x` with an f64 `y` is therefore an error,
  // while an i16 `x` passes this check with an i64 `y`.
  const auto id = x.type()->id();
  // The lists differ in one type: u64 is taken directly for covariance but not for Pearson.
  const bool direct = pearson ? one_of(id, {T::UINT32, T::INT32, T::INT64, T::FLOAT, T::DOUBLE})
                              : one_of(id, {T::UINT32, T::UINT64, T::INT32, T::INT64, T::FLOAT, T::DOUBLE});
  // The types taken as they are must match; the others are cast to f64.
  if (direct && !x.type()->Equals(*y.type()))
    return BrumoErr::Err("invalid series dtype: expected `" + frame::dtype_display(*x.type()) + "`, got `" +
                         frame::dtype_display(*y.type()) + "`");
  auto value = frame::series_dependence(x, y, kind, ddof);
  if (!value.ok()) return BrumoErr::Err(value.error().message());
  // A kernel result without a value becomes NaN, so the caller gets a float and not a null.
  const double v = value->value_or(std::nan(""));
  // An f32 `x` has an f32 `y` by the check above, and the result keeps that type; other inputs
  // give f64.
  if (id == T::FLOAT) return OmbraObj::f32(static_cast<float>(v));
  return OmbraObj::f64(v);
}

}  // namespace

Result<OmbraObj> top_builtin(Args args) { return top_or_bottom(args, false); }
Result<OmbraObj> bottom_builtin(Args args) { return top_or_bottom(args, true); }
Result<OmbraObj> corr_builtin(Args args) { return dependence(args, frame::Dependence::Pearson, 0); }
// `cov0` divides by the count and `cov1` by the count less one: for 1, 3 against 1, 3 they give 1
// and 2.
Result<OmbraObj> cov0_builtin(Args args) { return dependence(args, frame::Dependence::Covariance, 0); }
Result<OmbraObj> cov1_builtin(Args args) { return dependence(args, frame::Dependence::Covariance, 1); }

Result<OmbraObj> mode_builtin(Args args) {
  const OmbraObj& v = args[0];
  // A single value or a function is its own most frequent value and comes back unchanged.
  if (v.is_atom() || v.is(Kind::Fn)) return v;
  switch (v.kind()) {
    case Kind::Expr:
      return OmbraObj::expr(frame::function("mode", {v.get<Kind::Expr>()}, {{"maintain_order", true}}));
    case Kind::Null: return OmbraObj::null();
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      // The kernel gives the position of the mode, not its value, so the element is read from the
      // series itself and keeps its type.
      auto position = frame::series_mode_position(s);
      if (!position.ok()) return BrumoErr::Err(position.error().message());
      // The call succeeded but found no position, which is a null result and not an error.
      if (!*position) return OmbraObj::null();
      return OmbraObj::from_any_value(*s.data(), **position);
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("mode", type_name(v));
  }
}

Result<OmbraObj> rank_builtin(Args args) {
  const OmbraObj& v = args[0];
  // One value alone ranks first. Null counts as such a value here, whereas `mode` gives null back
  // for it.
  if (v.is_atom() || v.is(Kind::Fn) || v.is(Kind::Null)) return OmbraObj::i64(1);
  switch (v.kind()) {
    case Kind::Expr:
      // Ordinal ranks give equal values different numbers: 20, 10, 20 ranks as 2, 1, 3.
      return OmbraObj::expr(frame::function("rank", {v.get<Kind::Expr>()},
                                            {{"method", std::string("ordinal")}, {"descending", false}}));
    case Kind::Series: {
      auto out = frame::series_rank_ordinal(v.get<Kind::Series>());
      if (!out.ok()) return BrumoErr::Err(out.error().message());
      return OmbraObj::series(std::move(*out));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("rank", type_name(v));
  }
}

}  // namespace brumo::math
