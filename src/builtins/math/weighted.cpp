// `wsum`, `wmean` (weighted sums and means) and `ss`, `ssr` (insertion
// positions in a sorted series, before or after equal values).
#include <arrow/api.h>

#include "builtins/expressions/expr_pair.h"
#include "builtins/math/math_builtins.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/search_sorted.h"
#include "frame/kernels/weighted.h"
#include "value/arg_type.h"

namespace brumo::math {
namespace {

// A range test on the enum, which relies on the integer kinds standing together from `U8` to
// `I64`.
bool is_integer_atom(const OmbraObj& v) { return v.kind() >= Kind::U8 && v.kind() <= Kind::I64; }

// Both operands as series of one length (an atom counts as one element).
Result<std::pair<frame::Series, frame::Series>> paired(const OmbraObj& weights, const OmbraObj& values) {
  // No operand is stretched: an atom against a series of three is a length error, and against a
  // series of one it is accepted.
  if (weights.len() != values.len()) return BrumoErr::MismatchedLengthErr(weights.len(), values.len());
  BRUMO_ASSIGN_OR_RETURN(auto w, weights.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto v, values.to_series());
  return std::make_pair(std::move(w), std::move(v));
}

// Shared body of `ss` and `ssr`. For 2 in the sorted series 1, 2, 2, 3, the left side gives
// position 1 and the right side position 3.
Result<OmbraObj> search_sorted(Args args, frame::SearchSide side) {
  const OmbraObj& sorted = args[0];
  const OmbraObj& values = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(sorted, values));
  if (road) {
    auto& [c, v] = *road;
    const char* side_name = side == frame::SearchSide::Left ? "left" : "right";
    // `descending` is fixed to false, so the search takes the series as sorted upwards.
    return OmbraObj::expr(frame::function("search_sorted", {std::move(c), std::move(v)},
                                          {{"side", std::string(side_name)}, {"descending", false}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::IntsFloatsTemporals, ArgType::BoolsIntsFloatsTemporals}));
  // An atom is wrapped as a series so that the kernel has one form of input; the shape is put back
  // at the end.
  BRUMO_ASSIGN_OR_RETURN(auto wanted, values.to_series());
  auto positions = frame::series_search_sorted(sorted.get<Kind::Series>(), wanted, side);
  if (!positions.ok()) return BrumoErr::Err(positions.error().message());
  if (!values.is_atom()) return OmbraObj::series(std::move(*positions));
  // One value was asked for, so the single position is unwrapped into an atom.
  return OmbraObj::from_any_value(*positions->data(), 0);
}

}  // namespace

Result<OmbraObj> wsum_builtin(Args args) {
  const OmbraObj& weights = args[0];
  const OmbraObj& values = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(weights, values));
  if (road) {
    // The sum is left to the engine as a product node under an aggregate, so nothing is computed
    // here.
    return OmbraObj::expr(frame::agg("sum", frame::binary(frame::expr_ops::kMul, road->first, road->second)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloats, ArgType::BoolsIntsFloats}));
  if (weights.is_atom() && values.is_atom()) {
    // Two integer atoms stay integers, since going through f64 would lose digits above 2^53.
    if (is_integer_atom(weights) && is_integer_atom(values)) {
      BRUMO_ASSIGN_OR_RETURN(int64_t w, math_to_i64(weights));
      BRUMO_ASSIGN_OR_RETURN(int64_t v, math_to_i64(values));
      // The product is formed unsigned because signed overflow is undefined; it wraps at 64 bits.
      // The result is i64 whatever the operand kinds, so the u8 values 200 and 2 give 400.
      return OmbraObj::i64(static_cast<int64_t>(static_cast<uint64_t>(w) * static_cast<uint64_t>(v)));
    }
    BRUMO_ASSIGN_OR_RETURN(double w, weights.to_f64());
    BRUMO_ASSIGN_OR_RETURN(double v, values.to_f64());
    return OmbraObj::f64(w * v);
  }
  // Reached when at least one operand is not an atom.
  BRUMO_ASSIGN_OR_RETURN(auto pair, paired(weights, values));
  auto sum = frame::weighted_sum(pair.first, pair.second);
  if (!sum.ok()) return BrumoErr::Err(sum.error().message());
  // The kernel answers with an integer or a double, and the atom returned keeps that choice.
  if (auto* i = std::get_if<int64_t>(&*sum)) return OmbraObj::i64(*i);
  return OmbraObj::f64(std::get<double>(*sum));
}

Result<OmbraObj> wmean_builtin(Args args) {
  const OmbraObj& weights = args[0];
  const OmbraObj& values = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(weights, values));
  if (road) {
    auto& [w, v] = *road;
    // `w` is copied here because the divisor below needs it again; only there may it be moved.
    // Weights 1, 3 with values 10, 20 give 70 / 4 = 17.5.
    auto top = frame::agg("sum", frame::binary(frame::expr_ops::kMul, w, std::move(v)));
    return OmbraObj::expr(frame::binary(frame::expr_ops::kTrueDiv, std::move(top), frame::agg("sum", std::move(w))));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloats, ArgType::BoolsIntsFloats}));
  // A single value is its own weighted mean, whatever its weight.
  if (weights.is_atom() && values.is_atom()) {
    // The weight is not read at all, so a weight of 0 causes no division by zero; the result is
    // f64 even for an integer value.
    BRUMO_ASSIGN_OR_RETURN(double v, values.to_f64());
    return OmbraObj::f64(v);
  }
  BRUMO_ASSIGN_OR_RETURN(auto pair, paired(weights, values));
  auto mean = frame::weighted_mean(pair.first, pair.second);
  if (!mean.ok()) return BrumoErr::Err(mean.error().message());
  return OmbraObj::f64(*mean);
}

Result<OmbraObj> ss_builtin(Args args) { return search_sorted(args, frame::SearchSide::Left); }
Result<OmbraObj> ssr_builtin(Args args) { return search_sorted(args, frame::SearchSide::Right); }

}  // namespace brumo::math
