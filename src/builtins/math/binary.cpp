// `pow`, `mod`, `log` and `round`: atoms computed here in 64-bit integer or
// float arithmetic, series through the column kernels, expressions as the
// engine's functions of the same names.
#include <arrow/api.h>

#include <cmath>
#include <limits>

#include "builtins/expressions/expr_pair.h"
#include "builtins/math/math_builtins.h"
#include "builtins/operators/op_support.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/float_math.h"
#include "frame/kernels/series_ops.h"
#include "value/arg_type.h"

namespace brumo::math {
namespace {

bool is_float_atom(const OmbraObj& v) { return v.is(Kind::F32) || v.is(Kind::F64); }
// A negative type code marks an atom; mod_builtin and float_mod use this to tell atoms from
// series.
bool is_atom_value(const OmbraObj& v) { return type_code(v) < 0; }

// Looks at the column's Arrow type without touching its values. Anything that is not a series
// gives false, so callers need no kind test first.
bool is_float_series(const OmbraObj& v) {
  auto* s = v.get_if<Kind::Series>();
  if (!s) return false;
  auto id = s->type()->id();
  return id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// Keeps the message but not the original error's kind, so column failures in these built-ins
// surface as plain engine errors.
BrumoErr engine_err(const BrumoErr& e) { return BrumoErr::Err(e.message()); }

Result<OmbraObj> series_result(Result<frame::Series> out) {
  if (!out.ok()) return engine_err(out.error());
  return OmbraObj::series(std::move(*out));
}

// b ** k by square and multiply with wrapping products, k the exponent's
// low 32 bits read unsigned (so a negative exponent is a large one).
int64_t wrapping_pow(int64_t base, int64_t exponent) {
  // For 3 ** 5, k is binary 101: acc becomes 3, b is squared to 9 and then 81, and the last bit
  // makes acc 243. Unsigned products wrap, where signed overflow would be undefined. A zero
  // exponent skips the loop and gives 1, also for base 0.
  uint64_t k = static_cast<uint32_t>(static_cast<uint64_t>(exponent));
  uint64_t b = static_cast<uint64_t>(base);
  uint64_t acc = 1;
  while (k != 0) {
    if (k & 1) acc *= b;
    b *= b;
    k >>= 1;
  }
  return static_cast<int64_t>(acc);
}

// The dividend picks the result: F32 stays F32 with the divisor narrowed to float, another atom
// gives F64, and a series stays a series. The divisor must convert to one double. For atoms, fmod
// keeps the dividend's sign, so -7.5 by 2 is -1.5, and a zero divisor gives NaN.
Result<OmbraObj> float_mod(const OmbraObj& x, const OmbraObj& y) {
  if (x.is(Kind::F32)) {
    BRUMO_ASSIGN_OR_RETURN(double d, y.to_f64());
    return OmbraObj::f32(std::fmod(x.get<Kind::F32>(), static_cast<float>(d)));
  }
  if (is_atom_value(x)) {
    BRUMO_ASSIGN_OR_RETURN(double a, x.to_f64());
    BRUMO_ASSIGN_OR_RETURN(double d, y.to_f64());
    return OmbraObj::f64(std::fmod(a, d));
  }
  BRUMO_ASSIGN_OR_RETURN(const frame::Series* s, x.as_series());
  BRUMO_ASSIGN_OR_RETURN(double d, y.to_f64());
  return series_result(frame::series_fmod(*s, d));
}

// Reached when neither operand is a float atom and at least one is not an atom. Both become
// integer columns first, and the divisor then takes the dividend's type, so the left operand sets
// the type of the arithmetic.
Result<OmbraObj> integer_series_mod(const OmbraObj& x, const OmbraObj& y) {
  BRUMO_ASSIGN_OR_RETURN(auto xs, x.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto dividend, ops::ensure_integer_series(xs));
  BRUMO_ASSIGN_OR_RETURN(auto ys, y.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto divisor, ops::ensure_integer_series(ys));
  // Booleans take part as the integers 0 and 1.
  if (dividend.type()->id() == arrow::Type::BOOL) {
    // This has to come before the divisor's cast below: with a boolean dividend type, a divisor of
    // 5 would be cast to boolean and lose its value.
    auto wide = frame::series_cast_lenient(dividend, arrow::int64());
    if (!wide.ok()) return engine_err(wide.error());
    dividend = std::move(*wide);
  }
  auto cast = frame::series_cast_lenient(divisor, dividend.type());
  if (!cast.ok()) return engine_err(cast.error());
  return series_result(frame::series_int_mod(dividend, *cast));
}

}  // namespace

Result<int64_t> math_to_i64(const OmbraObj& value) { return value.to_i64(); }

Result<OmbraObj> pow_builtin(Args args) {
  const OmbraObj& base = args[0];
  const OmbraObj& exponent = args[1];
  // Expressions are handled before the type check, whose argument types list only values.
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(base, exponent));
  if (road) {
    return OmbraObj::expr(frame::function("pow", {road->first, road->second}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloats, ArgType::BoolsIntsFloats}));
  if (base.is_atom() && exponent.is_atom()) {
    // Two non-float atoms stay in wrapping 64-bit integers and give I64. One float is enough to
    // move both to double, and the result is then F64 even for F32 operands.
    if (!is_float_atom(base) && !is_float_atom(exponent)) {
      BRUMO_ASSIGN_OR_RETURN(int64_t b, math_to_i64(base));
      BRUMO_ASSIGN_OR_RETURN(int64_t e, math_to_i64(exponent));
      return OmbraObj::i64(wrapping_pow(b, e));
    }
    BRUMO_ASSIGN_OR_RETURN(double b, base.to_f64());
    BRUMO_ASSIGN_OR_RETURN(double e, exponent.to_f64());
    return OmbraObj::f64(std::pow(b, e));
  }
  BRUMO_ASSIGN_OR_RETURN(auto b, base.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto e, exponent.to_series());
  return series_result(frame::series_pow(b, e));
}

Result<OmbraObj> mod_builtin(Args args) {
  const OmbraObj& x = args[0];
  const OmbraObj& y = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(x, y));
  if (road) {
    return OmbraObj::expr(frame::binary(frame::expr_ops::kRemainder, road->first, road->second));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloatsTemporals, ArgType::BoolsIntsFloatsTemporals}));
  // The float tests come first because the integer branches below would lose a fraction. A float
  // divisor sends even an integer series to float_mod.
  if (is_float_atom(y) || is_float_atom(x) || is_float_series(x)) return float_mod(x, y);
  if (is_atom_value(x) && is_atom_value(y)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t a, math_to_i64(x));
    BRUMO_ASSIGN_OR_RETURN(int64_t d, math_to_i64(y));
    // No remainder by zero; MIN by -1 is 0 rather than an overflow.
    if (d == 0) return OmbraObj::null();
    if (d == -1) return OmbraObj::i64(0);
    // The remainder takes the dividend's sign: -7 by 3 gives -1. The result is a plain I64
    // whatever integer-like kinds came in.
    return OmbraObj::i64(a % d);
  }
  return integer_series_mod(x, y);
}

Result<OmbraObj> log_builtin(Args args) {
  const OmbraObj& value = args[0];
  const OmbraObj& base = args[1];
  // Only the value decides whether an expression is built; the base must convert to a number in
  // either form.
  if (value.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, value.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(double b, base.to_f64());
    auto literal = frame::lit(std::make_shared<arrow::DoubleScalar>(b));
    return OmbraObj::expr(frame::function("log", {std::move(e), std::move(literal)}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloats, ArgType::BoolIntFloat}));
  BRUMO_ASSIGN_OR_RETURN(double b, base.to_f64());
  if (value.is_atom()) {
    BRUMO_ASSIGN_OR_RETURN(double x, value.to_f64());
    // Change of base through natural logarithms: 8 with base 2 is about 2.079 / 0.693 = 3. A value
    // of 0 gives an infinity and a negative value gives NaN, neither of them an error.
    return OmbraObj::f64(std::log(x) / std::log(b));
  }
  BRUMO_ASSIGN_OR_RETURN(const frame::Series* s, value.as_series());
  // The base becomes a one-value column, since the kernel takes its bases as a series.
  BRUMO_ASSIGN_OR_RETURN(auto bases, OmbraObj::f64(b).atom_to_series());
  return series_result(frame::series_log_base(*s, bases));
}

Result<OmbraObj> round_builtin(Args args) {
  const OmbraObj& first = args[0];
  const OmbraObj& second = args[1];
  if (first.is(Kind::Expr)) {
    // The expression form takes the value first and the decimals second.
    BRUMO_ASSIGN_OR_RETURN(auto e, first.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(int64_t n, math_to_i64(second));
    // Keeps the low 32 bits and reads them as signed, so -1 stays -1 while 4294967298 becomes 2.
    const int64_t decimals = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
    return OmbraObj::expr(
        frame::function("round", {std::move(e)}, {{"decimals", decimals}, {"mode", std::string("half_to_even")}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::BoolsIntsFloats}));
  BRUMO_ASSIGN_OR_RETURN(int64_t n, math_to_i64(first));
  if (n == 0) return second;
  // F32 is handled apart from the other atoms so that both the arithmetic and the result stay in
  // single precision.
  if (second.is(Kind::F32)) {
    const float p = std::pow(10.0f, static_cast<float>(n));
    return OmbraObj::f32(std::round(second.get<Kind::F32>() * p) / p);
  }
  if (second.is_atom()) {
    BRUMO_ASSIGN_OR_RETURN(double x, second.to_f64());
    // With n = 2, 3.14159 becomes 314.159, then 314, then 3.14. A negative n rounds left of the
    // point: n = -2 takes 1234 to 12.34, 12 and 1200. Halves go away from zero, and integer atoms
    // come back as F64.
    const double p = std::pow(10.0, static_cast<double>(n));
    return OmbraObj::f64(std::round(x * p) / p);
  }
  BRUMO_ASSIGN_OR_RETURN(const frame::Series* s, second.as_series());
  return series_result(frame::series_round(*s, n));
}

}  // namespace brumo::math
