// `/` (true division, always in floats) and `div` (whole-number division:
// truncating on integers, Euclidean on floats, floor division on series).
#include <cmath>
#include <limits>

#include "builtins/operators/arith_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"

namespace brumo::ops {
namespace {

// Rounds so that the remainder a - q * b is not negative. For -7 and 2, trunc gives -3 and fmod
// -1, so q becomes -4 (remainder 1); for -7 and -2, q goes from 3 to 4. A zero divisor gives an
// infinity or NaN, since the NaN from fmod fails the test below.
template <typename T>
T euclid_quotient(T a, T b) {
  T q = std::trunc(a / b);
  T r = std::fmod(a, b);
  if (r < 0) q = b > 0 ? q - 1 : q + 1;
  return q;
}

// The quotient truncated toward zero. A zero divisor has no quotient:
// the result is Null and evaluation goes on. The most negative value
// divided by -1 wraps to itself, as every integer result wraps.
std::optional<int64_t> trunc_quotient(int64_t a, int64_t b) {
  if (b == 0) return std::nullopt;
  // Dividing the most negative value by -1 overflows, which is undefined in C++, so this divisor
  // must not reach the plain division below.
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}

// The first test leans on the order of the Kind enumeration: a kind placed before I64 is accepted
// as a number here.
bool plain_number(const OmbraObj& v) { return v.kind() <= Kind::I64 || v.is(Kind::F32) || v.is(Kind::F64); }

// Both operands are non-null, non-text atoms by now, as divide has sorted out the rest. Two
// durations give a plain number, and a duration with anything else is refused.
Result<OmbraObj> atom_rules(const BinaryOpRecord& rec, bool whole) {
  const OmbraObj& a = rec.left;
  const OmbraObj& b = rec.right;
  if (a.is(Kind::Duration) && b.is(Kind::Duration)) {
    int64_t x = a.get<Kind::Duration>(), y = b.get<Kind::Duration>();
    // A zero duration as divisor gives an infinity or NaN here, while the whole-number form below
    // gives Null.
    if (!whole) return OmbraObj::f64(static_cast<double>(x) / static_cast<double>(y));
    auto q = trunc_quotient(x, y);
    return q ? OmbraObj::i64(*q) : OmbraObj::null();
  }
  if (!plain_number(a) || !plain_number(b)) return binary_op_err(rec);
  if (!whole) return OmbraObj::f64(*a.to_f64() / *b.to_f64());
  if (is_integer_atom(a) && is_integer_atom(b)) {
    auto q = trunc_quotient(*expect_i64(a), *expect_i64(b));
    if (!q) return OmbraObj::null();
    // The quotient is computed in 64 bits and then stored in the wider of the two operand types.
    return OmbraObj::int_atom_like(wider(a, b), *q);
  }
  // A 32-bit result needs an F32 on at least one side and no F64; an integer beside an F32 is
  // converted to F32 too.
  if (a.is(Kind::F64) || b.is(Kind::F64)) return OmbraObj::f64(euclid_quotient(*a.to_f64(), *b.to_f64()));
  return OmbraObj::f32(euclid_quotient(*a.to_f32(), *b.to_f32()));
}

Result<OmbraObj> as_float_series(const BinaryOpRecord& rec, const frame::Series& s) {
  auto out = frame::series_to_float(s);
  if (!out.ok()) return binary_op_err(rec);
  return OmbraObj::series(std::move(*out));
}

// The order of the tests matters: expressions are only built, not computed, and a null operand
// gives Null before text is refused, so null with text is Null and not an error.
Result<OmbraObj> divide(const OmbraObj& p1, const OmbraObj& p2, bool whole) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(
        frame::binary(whole ? frame::expr_ops::kFloorDiv : frame::expr_ops::kTrueDiv, std::move(a), std::move(b)));
  }
  BinaryOpRecord rec{whole ? "div" : "true_div", p1, p2};
  if (p1.is_null() || p2.is_null()) return OmbraObj::null();
  if (is_text_atom(p1) || is_text_atom(p2)) return binary_op_err(rec);
  if (is_atom_code(p1) && is_atom_code(p2)) return atom_rules(rec, whole);
  BinaryFn f = whole ? &int_div : &true_div;
  if (auto r = atom_collection_step(p1, p2, f)) return std::move(*r);
  const auto arith = whole ? frame::ArithOp::FloorDiv : frame::ArithOp::TrueDiv;
  if (auto* s = p2.get_if<Kind::Series>()) {
    OmbraObj right = p2;
    // Only the right series is converted; with one side in floats the step below has no integer
    // pair to divide.
    if (!whole) { BRUMO_ASSIGN_OR_RETURN(right, as_float_series(rec, *s)); }
    if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, right.get<Kind::Series>(), f);
    return series_arith_step(rec, arith, p1, right);
  }
  if (p2.is(Kind::MixedList) || p2.is(Kind::Dict)) return collection_rules(rec, f, &merge_copying);
  if (auto* s = p1.get_if<Kind::Series>()) {
    OmbraObj left = p1;
    if (!whole) { BRUMO_ASSIGN_OR_RETURN(left, as_float_series(rec, *s)); }
    // The converted value serves as a check, so that an operand with no series form is reported
    // with its own error; p2 itself goes on to the arithmetic.
    auto r = p2.to_series();
    if (!r.ok()) return binary_op_err_over(rec, r.error());
    return series_arith_step(rec, arith, left, p2);
  }
  const auto* ma = p1.get_if<Kind::Matrix>();
  const auto* mb = p2.get_if<Kind::Matrix>();
  // A matrix pairs only with a number, so two matrices fall through to the error.
  if ((ma && plain_number(p2)) || (mb && plain_number(p1))) {
    Matrix out = ma ? *ma : *mb;
    double s = ma ? *p2.to_f64() : *p1.to_f64();
    for (double& e : out.data) {
      // x and y restore the operand order, as s may stand on either side: with s = 10 and e = 4,
      // matrix / 10 gives 0.4 and 10 / matrix gives 2.5.
      double x = ma ? e : s, y = ma ? s : e;
      e = whole ? euclid_quotient(x, y) : x / y;
    }
    return OmbraObj::matrix(std::move(out));
  }
  return binary_op_err(rec);
}

}  // namespace

Result<OmbraObj> true_div(const OmbraObj& p1, const OmbraObj& p2) { return divide(p1, p2, false); }
Result<OmbraObj> int_div(const OmbraObj& p1, const OmbraObj& p2) { return divide(p1, p2, true); }

}  // namespace brumo::ops
