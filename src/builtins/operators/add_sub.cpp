// `+` and `-`: one dispatch, with the points where subtraction differs
// (no text, its own temporal table, no swapped series call, negated
// right-only dictionary values, no number minus matrix).
#include "builtins/operators/arith_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"

namespace brumo::ops {
namespace {

// Nanoseconds in a day: dates count days, while times, durations and timestamps count nanoseconds.
constexpr int64_t kDay = 86400000000000;
// Nanoseconds in a millisecond, the unit of `Datetime`.
constexpr int64_t kMilli = 1000000;

// Moves a date by the whole days in `nanos`. The division cuts towards zero, so 36 hours move it
// by one day and 12 hours, forwards or backwards, by none.
OmbraObj date_plus(int32_t d, int64_t nanos, bool minus) {
  // The day quotient, cut to 32 bits, meets the day count in 32-bit
  // two's complement.
  auto q = static_cast<uint32_t>(static_cast<uint64_t>(nanos / kDay));
  auto u = static_cast<uint32_t>(d);
  // Unsigned arithmetic wraps at the ends of the 32-bit range, where signed overflow would be
  // undefined.
  return OmbraObj::date(static_cast<int32_t>(minus ? u - q : u + q));
}

// Adds two temporal atoms, or gives nothing for a pair without a rule, which the caller turns into
// an error. Two points in time, such as two dates, have no sum.
std::optional<OmbraObj> temporal_add(const OmbraObj& a, const OmbraObj& b) {
  // Dereferenced without a test, so both operands must be temporal atoms; `add_sub` checks this
  // before the call.
  const int64_t x = *expect_i64(a), y = *expect_i64(b);
  const Kind ka = a.kind(), kb = b.kind();
  switch (ka) {
    case Kind::Date:
      if (kb == Kind::Time || kb == Kind::Duration) return date_plus(static_cast<int32_t>(x), y, false);
      return std::nullopt;
    case Kind::Time:
    case Kind::Duration:
      switch (kb) {
        // The order of operands matters: 12 hours plus a date keeps the time of day and gives a
        // timestamp, while a date plus 12 hours stays the same date.
        case Kind::Date: return OmbraObj::timestamp(wrap_add(x, wrap_mul(y, kDay)));
        case Kind::Time:
        case Kind::Duration: return OmbraObj::duration(wrap_add(x, y));
        // The nanoseconds are cut to whole milliseconds first, so 1500000 ns moves a datetime by 1
        // ms.
        case Kind::Datetime: return OmbraObj::datetime(wrap_add(x / kMilli, y));
        case Kind::Timestamp: return OmbraObj::timestamp(wrap_add(x, y));
        default: return std::nullopt;
      }
    case Kind::Datetime:
      if (kb == Kind::Time || kb == Kind::Duration) return OmbraObj::datetime(wrap_add(x, y / kMilli));
      return std::nullopt;
    case Kind::Timestamp:
      if (kb == Kind::Time || kb == Kind::Duration) return OmbraObj::timestamp(wrap_add(x, y));
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Subtraction has more pairs than addition, because two points in time have a difference. Mixed
// units are brought to nanoseconds first, and the steps use wrapping arithmetic.
std::optional<OmbraObj> temporal_sub(const OmbraObj& a, const OmbraObj& b) {
  const int64_t x = *expect_i64(a), y = *expect_i64(b);
  const Kind ka = a.kind(), kb = b.kind();
  auto dur = [](int64_t n) { return std::optional<OmbraObj>(OmbraObj::duration(n)); };
  switch (ka) {
    case Kind::Date:
      switch (kb) {
        // Two dates give a plain count of days as i64, not a duration.
        case Kind::Date: return OmbraObj::i64(wrap_sub(x, y));
        case Kind::Time:
        case Kind::Duration: return date_plus(static_cast<int32_t>(x), y, true);
        case Kind::Datetime: return dur(wrap_sub(wrap_mul(x, kDay), wrap_mul(y, kMilli)));
        case Kind::Timestamp: return dur(wrap_sub(wrap_mul(x, kDay), y));
        default: return std::nullopt;
      }
    case Kind::Time:
    case Kind::Duration:
      // Only another span can be taken from a span; a point in time on the right has no rule here.
      if (kb == Kind::Time || kb == Kind::Duration) return dur(wrap_sub(x, y));
      return std::nullopt;
    case Kind::Datetime:
      switch (kb) {
        case Kind::Date: return dur(wrap_sub(wrap_mul(x, kMilli), wrap_mul(y, kDay)));
        case Kind::Time:
        case Kind::Duration: return OmbraObj::datetime(wrap_sub(x, y / kMilli));
        // Both sides are in milliseconds, so the difference is taken first and scaled to
        // nanoseconds once.
        case Kind::Datetime: return dur(wrap_mul(wrap_sub(x, y), kMilli));
        case Kind::Timestamp: return dur(wrap_sub(wrap_mul(x, kMilli), y));
        default: return std::nullopt;
      }
    case Kind::Timestamp:
      switch (kb) {
        case Kind::Date: return dur(wrap_sub(x, wrap_mul(y, kDay)));
        case Kind::Time:
        case Kind::Duration: return OmbraObj::timestamp(wrap_sub(x, y));
        case Kind::Datetime: return dur(wrap_sub(x, wrap_mul(y, kMilli)));
        case Kind::Timestamp: return dur(wrap_sub(x, y));
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// Text atoms give their bare content; other atoms give their formatted form.
std::string concat_text(const OmbraObj& v) {
  if (is_text_atom(v)) return std::string(*expect_str(v));
  return v.fmt();
}

Result<OmbraObj> atom_rules(const BinaryOpRecord& rec, bool minus) {
  const OmbraObj& a = rec.left;
  const OmbraObj& b = rec.right;
  if (is_integral_atom(a) && is_integral_atom(b)) {
    int64_t x = *expect_i64(a), y = *expect_i64(b);
    int64_t n = minus ? wrap_sub(x, y) : wrap_add(x, y);
    // Two booleans are counted, not combined as booleans: true plus true gives 2 as i64.
    if (a.is(Kind::Boolean) && b.is(Kind::Boolean)) return OmbraObj::i64(n);
    // The sum is formed in 64 bits, then handed over with the wider operand, whose kind the result
    // takes.
    return OmbraObj::int_atom_like(wider(a, b), n);
  }
  if (is_number_atom(a) && is_number_atom(b)) {
    // One f64 operand is enough to compute in f64; the remaining number pairs, including an
    // integer with an f32, are computed in f32.
    if (a.is(Kind::F64) || b.is(Kind::F64)) {
      double x = *a.to_f64(), y = *b.to_f64();
      return OmbraObj::f64(minus ? x - y : x + y);
    }
    float x = *a.to_f32(), y = *b.to_f32();
    return OmbraObj::f32(minus ? x - y : x + y);
  }
  return binary_op_err(rec);
}

Result<OmbraObj> negate_entry(const OmbraObj& value) { return negate(value); }

// Entries found only on the right are negated, as if taken from zero: {a: 5} - {a: 2, b: 3} gives
// {a: 3, b: -3}.
Result<OmbraObj> merge_sub(const Dict& left, const Dict& right, BinaryFn f) {
  return merge_dict_entries(left, right, f, &keep_entry, &negate_entry);
}

Result<OmbraObj> matrix_rules(const BinaryOpRecord& rec, bool minus) {
  const auto* ma = rec.left.get_if<Kind::Matrix>();
  const auto* mb = rec.right.get_if<Kind::Matrix>();
  if (ma && mb) {
    // The loop below indexes both matrices by one flat counter, so the shapes must agree exactly;
    // a 2x3 and a 3x2 hold as many elements but do not match.
    if (ma->rows != mb->rows || ma->cols != mb->cols)
      return BrumoErr::Err("Matrix dim are not matched, '" + shape_text(*ma) + "' vs '" + shape_text(*mb) + "'");
    Matrix out = *ma;
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = minus ? out.data[i] - mb->data[i] : out.data[i] + mb->data[i];
    return OmbraObj::matrix(std::move(out));
  }
  if (ma && is_number_atom(rec.right)) {
    double x = *rec.right.to_f64();
    // The result is built in a copy, which leaves the operand untouched.
    Matrix out = *ma;
    for (double& e : out.data) e = minus ? e - x : e + x;
    return OmbraObj::matrix(std::move(out));
  }
  // Addition does not depend on the order, so a number may stand on the left; for subtraction this
  // case falls through to the operator error.
  if (mb && is_number_atom(rec.left) && !minus) {
    double x = *rec.left.to_f64();
    Matrix out = *mb;
    for (double& e : out.data) e += x;
    return OmbraObj::matrix(std::move(out));
  }
  return binary_op_err(rec);
}

// Tries the operand kinds from the most special to the most general, and the first that fits
// returns. Later branches rely on what earlier ones have ruled out, so their order is part of the
// behaviour.
Result<OmbraObj> add_sub(const OmbraObj& p1, const OmbraObj& p2, bool minus) {
  // Comes before the null test, so null with an expression builds an expression and is not
  // answered with null.
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::binary(minus ? frame::expr_ops::kSub : frame::expr_ops::kAdd, std::move(a), std::move(b)));
  }
  BinaryOpRecord rec{minus ? "-" : "+", p1, p2};
  // Comes before the text test, so null minus a string gives null and not an error.
  if (p1.is_null() || p2.is_null()) return OmbraObj::null();
  if (minus) {
    if (is_text_atom(p1) || is_text_atom(p2)) return binary_op_err(rec);
  } else if (p1.is_atom() && p2.is_atom() && (is_text_atom(p1) || is_text_atom(p2))) {
    std::string text = concat_text(p1) + concat_text(p2);
    // One symbol among the two makes the joined text a symbol; otherwise it is a string.
    if (p1.is(Kind::Symbol) || p2.is(Kind::Symbol)) return OmbraObj::symbol(std::move(text));
    return OmbraObj::string(std::move(text));
  }
  // Handled before the general atom rules, which know nothing of the different temporal units.
  if (is_temporal_atom(p1) && is_temporal_atom(p2)) {
    auto r = minus ? temporal_sub(p1, p2) : temporal_add(p1, p2);
    if (!r) return binary_op_err(rec);
    return std::move(*r);
  }
  if (is_atom_code(p1) && is_atom_code(p2)) return atom_rules(rec, minus);
  // The public operator is passed down so that the helpers can apply it to single elements, which
  // go through this whole dispatch again.
  BinaryFn f = minus ? &sub : &add;
  if (auto r = atom_collection_step(p1, p2, f)) return std::move(*r);
  if (auto* s = p2.get_if<Kind::Series>()) {
    // Lists and dictionaries on the left are taken out first, leaving the other left operands to
    // the series kernel.
    if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, *s, f);
    return series_arith_step(rec, minus ? frame::ArithOp::Sub : frame::ArithOp::Add);
  }
  if (p2.is(Kind::MixedList) || p2.is(Kind::Dict))
    return collection_rules(rec, f, minus ? &merge_sub : &merge_copying);
  if (p1.is(Kind::Series)) {
    // Subtraction keeps its operands in place, since swapping them would change the sign.
    if (minus) return series_arith_step(rec, frame::ArithOp::Sub);
    // The swapped call has the series on the right, so it returns no later than the series branch
    // above and cannot swap a second time.
    auto swapped = add(p2, p1);
    // An error from the swapped call describes the operands in reverse; this call's record
    // supplies them in the order given.
    if (!swapped.ok()) return rename_binary_op_err(rec, std::move(swapped).error());
    return swapped;
  }
  // Matrices come last, so a matrix paired with a series, list or dictionary has been handled by
  // the branches above.
  if (p1.is(Kind::Matrix) || p2.is(Kind::Matrix)) return matrix_rules(rec, minus);
  return binary_op_err(rec);
}

}  // namespace

Result<OmbraObj> add(const OmbraObj& p1, const OmbraObj& p2) { return add_sub(p1, p2, false); }
Result<OmbraObj> sub(const OmbraObj& p1, const OmbraObj& p2) { return add_sub(p1, p2, true); }

}  // namespace brumo::ops
