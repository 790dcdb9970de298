// `|` and `&`: the greater and the lesser of two operands (logical or and
// and on booleans), element by element across series and collections.
#include <cmath>

#include "builtins/operators/arith_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"

namespace brumo::ops {
namespace {

// Picks the greater or lesser of two operands, with one flag, max, carried from max_of or min_of
// down to choose, which compares with < alone and returns a on a tie. max_min tries the kinds in
// order: expressions become a horizontal max or min node, a null makes the whole result null, and
// two atoms go to atom_rules. A list or dictionary beside an atom or a series is walked item by
// item through max_of or min_of, so nested items meet the same dispatch. Other pairs with a series
// go to the engine through series_step.
template <typename T>
T choose(T a, T b, bool max) {
  return max ? (a < b ? b : a) : (b < a ? b : a);
}

// A NaN is passed over: the other operand wins.
template <typename T>
T choose_float(T a, T b, bool max) {
  // A comparison with NaN is false, so without these two tests choose would return a even when a
  // is the NaN. The result is NaN only if both operands are.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return choose(a, b, max);
}

Result<OmbraObj> atom_rules(const BinaryOpRecord& rec, bool max) {
  const OmbraObj& a = rec.left;
  const OmbraObj& b = rec.right;
  if (is_text_atom(a) && is_text_atom(b)) return OmbraObj::string(std::string(choose(*expect_str(a), *expect_str(b), max)));
  // Must come before the integral test, which temporal atoms also pass. A date of 1 beside a
  // datetime of 5 is compared as 86400000 with 5, so | gives a datetime of 86400000.
  if (is_temporal_atom(a) && is_temporal_atom(b)) {
    auto pair = temporal_pair(a, b);
    if (!pair) return binary_op_err(rec);
    OmbraObj tmpl;
    switch (pair->kind) {
      case Kind::Date: tmpl = OmbraObj::date(0); break;
      case Kind::Time: tmpl = OmbraObj::time(0); break;
      case Kind::Datetime: tmpl = OmbraObj::datetime(0); break;
      case Kind::Timestamp: tmpl = OmbraObj::timestamp(0); break;
      default: tmpl = OmbraObj::duration(0); break;
    }
    return OmbraObj::int_atom_like(tmpl, wrap128(choose(pair->left, pair->right, max)));
  }
  if (is_integral_atom(a) && is_integral_atom(b))
    return OmbraObj::int_atom_like(wider(a, b), choose(*expect_i64(a), *expect_i64(b), max));
  if (is_number_atom(a) && is_number_atom(b)) {
    if (a.is(Kind::F64) || b.is(Kind::F64)) return OmbraObj::f64(choose_float(*a.to_f64(), *b.to_f64(), max));
    return OmbraObj::f32(choose_float(*a.to_f32(), *b.to_f32(), max));
  }
  return binary_op_err(rec);
}

// rec keeps the operands as written for the error, while first and second may arrive swapped.
Result<OmbraObj> series_step(const BinaryOpRecord& rec, const OmbraObj& first, const OmbraObj& second, bool max) {
  auto l = first.to_series();
  if (!l.ok()) return binary_op_err_over(rec, l.error());
  auto r = second.to_series();
  if (!r.ok()) return binary_op_err_over(rec, r.error());
  auto out = frame::series_max_min(*l, *r, max);
  // The engine's own message is not passed on: the pair is unsupported.
  if (!out.ok()) return binary_op_err(rec);
  return OmbraObj::series(std::move(*out));
}

Result<OmbraObj> max_min(const OmbraObj& p1, const OmbraObj& p2, bool max) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::function(max ? frame::expr_ops::kMaxHorizontal : frame::expr_ops::kMinHorizontal,
                                          {std::move(a), std::move(b)}));
  }
  BinaryOpRecord rec{max ? "|" : "&", p1, p2};
  if (p1.is_null() || p2.is_null()) return OmbraObj::null();
  if (is_atom_code(p1) && is_atom_code(p2)) return atom_rules(rec, max);
  // BinaryFn is a plain function pointer and cannot carry the flag, so the direction is fixed by
  // choosing the function.
  BinaryFn f = max ? &max_of : &min_of;
  if (auto r = atom_collection_step(p1, p2, f)) return std::move(*r);
  if (auto* s = p2.get_if<Kind::Series>()) {
    if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, *s, f);
    return series_step(rec, p1, p2, max);
  }
  if (auto* s = p1.get_if<Kind::Series>()) {
    if (p2.is(Kind::MixedList) || p2.is(Kind::Dict)) return series_with_collection(*s, p2, f, false);
    return series_step(rec, p2, p1, max);
  }
  return binary_op_err(rec);
}

}  // namespace

Result<OmbraObj> max_of(const OmbraObj& p1, const OmbraObj& p2) { return max_min(p1, p2, true); }
Result<OmbraObj> min_of(const OmbraObj& p1, const OmbraObj& p2) { return max_min(p1, p2, false); }

}  // namespace brumo::ops
