// `clip` and `sign`: element-wise clamping and signs of numbers, for
// atoms, series (whole-column kernels) and query expressions.
#include <cmath>

#include "builtins/collections/collection_builtins.h"
#include "builtins/collections/item_maps.h"
#include "frame/expr/expr.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// Both ends are included.
bool within(int16_t code, int16_t low, int16_t high) { return code >= low && code <= high; }

BrumoErr unsupported_clip(const OmbraObj& v, const OmbraObj& lo, const OmbraObj& hi) {
  return BrumoErr::Err("Unsupported '" + type_name(v) + "', '" + type_name(lo) + "' and '" + type_name(hi) + "'");
}

// Integer arithmetic is used only when all three codes lie in -10 to 0, which keeps large 64-bit
// counts exact where a double would round them. The lower bound is applied before the upper, so
// the upper wins when they cross: 5 with bounds 10 and 3 goes to 10 and then to 3.
Result<OmbraObj> clip_atom(const OmbraObj& v, const OmbraObj& lo, const OmbraObj& hi, int16_t t, int16_t l,
                           int16_t h) {
  if (within(t, -10, 0) && within(l, -10, 0) && within(h, -10, 0)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t x, v.to_i64());
    if (!lo.is_null()) {
      BRUMO_ASSIGN_OR_RETURN(int64_t b, lo.to_i64());
      x = std::max(x, b);
    }
    if (!hi.is_null()) {
      BRUMO_ASSIGN_OR_RETURN(int64_t b, hi.to_i64());
      x = std::min(x, b);
    }
    // The result takes the value's kind, not that of a bound.
    return OmbraObj::int_atom_like(v, x);
  }
  // fmax/fmin take the other side when one is NaN.
  BRUMO_ASSIGN_OR_RETURN(double x, v.to_f64());
  if (!lo.is_null()) {
    BRUMO_ASSIGN_OR_RETURN(double b, lo.to_f64());
    x = std::fmax(x, b);
  }
  if (!hi.is_null()) {
    BRUMO_ASSIGN_OR_RETURN(double b, hi.to_f64());
    x = std::fmin(x, b);
  }
  // This path gives F64 whatever kind the value had: an integer 5 with a lower bound of 6.5
  // becomes 6.5. A NaN value takes the first bound present, and stays NaN if there is none.
  return OmbraObj::f64(x);
}

// A bound as a column: a missing bound is one null (the clip leaves that
// side open), an atom a one-value column.
Result<frame::Series> bound_series(const OmbraObj& bound, const frame::Series& values) {
  if (bound.is_null()) {
    // The single null is built in the values' own type, so an open side still reaches the kernel
    // as a column of matching type.
    auto nulls = arrow::MakeArrayOfNull(values.type(), 1);
    if (!nulls.ok()) return BrumoErr::Err(nulls.status().message());
    return frame::Series("", *nulls);
  }
  if (auto* s = bound.get_if<Kind::Series>()) return *s;
  return bound.atom_to_series();
}

// NaN and both zeros return as they came, so -0.0 keeps its sign; -2.5 gives -1. The result is an
// F64 on every path, which the F32 case of sign_of relies on.
Result<OmbraObj> float_sign(double x) {
  if (std::isnan(x) || x == 0.0) return OmbraObj::f64(x);
  return OmbraObj::f64(std::signbit(x) ? -1.0 : 1.0);
}

}  // namespace

Result<OmbraObj> clip_builtin(Args args) {
  const OmbraObj& v = args[0];
  const OmbraObj& lo = args[1];
  const OmbraObj& hi = args[2];
  // An expression in any position turns the whole call into a query expression. The engine's
  // function takes value, lower and upper in that order, though the bounds are converted first.
  if (v.is(Kind::Expr) || lo.is(Kind::Expr) || hi.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto lo_e, lo.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto hi_e, hi.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto v_e, v.to_lit_expr());
    return OmbraObj::expr(frame::function("clip", {v_e, lo_e, hi_e}));
  }
  // Only the value's type is narrowed here; the bounds are judged by the code ranges below.
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloatsTemporals, ArgType::Args, ArgType::Args}));
  const int16_t t = type_code(v), l = type_code(lo), h = type_code(hi);
  // An atom cannot be clipped by a series: a bound with a positive code fails this test, and the
  // series branch needs a positive code for the value, so such a call ends in the unsupported
  // error.
  if (t < 0 && l <= 0 && h <= 0 && within(t, -12, 0) && within(l, -12, 0) && within(h, -12, 0))
    return clip_atom(v, lo, hi, t, l, h);
  if (within(t, 1, 12) && within(l, -12, 12) && within(h, -12, 12)) {
    // The code range above is the only test before the value is read as a Series. Each bound may
    // be an atom, a series or missing, and bound_series makes a column of it.
    const auto& values = v.get<Kind::Series>();
    BRUMO_ASSIGN_OR_RETURN(auto lower, bound_series(lo, values));
    BRUMO_ASSIGN_OR_RETURN(auto upper, bound_series(hi, values));
    BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_clip(values, lower, upper));
    return OmbraObj::series(std::move(out));
  }
  return unsupported_clip(v, lo, hi);
}

namespace {

// Declared ahead because sign_of and sign_items call each other.
Result<MixedList> sign_items(const MixedList& items);

// The sign of one value, as `sign` gives it (lists and dictionaries item
// by item).
Result<OmbraObj> sign_of(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean:
    case Kind::U8: {
      BRUMO_ASSIGN_OR_RETURN(int64_t x, v.to_i64());
      // These kinds hold no negative value, so the answer is 0 or 1, given as I16 rather than in
      // the input's kind.
      return OmbraObj::i16(x != 0 ? 1 : 0);
    }
    case Kind::I16:
    case Kind::I32:
    case Kind::I64:
    case Kind::Date:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration: {
      BRUMO_ASSIGN_OR_RETURN(int64_t x, v.to_i64());
      // The sign keeps the input's kind: an I32 of -7 gives an I32 of -1, and a Duration gives a
      // Duration.
      return OmbraObj::int_atom_like(v, x > 0 ? 1 : x < 0 ? -1 : 0);
    }
    case Kind::F32: {
      BRUMO_ASSIGN_OR_RETURN(auto s, float_sign(v.get<Kind::F32>()));
      return OmbraObj::f32(static_cast<float>(s.get<Kind::F64>()));
    }
    case Kind::F64: return float_sign(v.get<Kind::F64>());
    // A Null has sign 0 as an I64; it does not stay Null as it does in the absolute value and
    // negation built-ins.
    case Kind::Null: return OmbraObj::i64(0);
    case Kind::Expr: return OmbraObj::expr(frame::function("sign", {v.get<Kind::Expr>()}));
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      // The column's type is tested before the kernel runs, so a non-numeric series gets the error
      // naming its type rather than a kernel message.
      if (!frame::is_numeric_type(*s.type())) return BrumoErr::UnsupportedUnaryOpErr("sign", type_name(v));
      auto out = frame::series_sign(s);
      if (!out.ok()) return BrumoErr::Err(out.error().message());
      return OmbraObj::series(std::move(*out));
    }
    case Kind::Matrix: {
      // Every element but NaN becomes 1 with the element's sign bit, so a
      // negative zero gives -1.
      Matrix out = v.get<Kind::Matrix>();
      for (double& e : out.data)
        if (!std::isnan(e)) e = std::copysign(1.0, e);
      return OmbraObj::matrix(std::move(out));
    }
    case Kind::MixedList: {
      BRUMO_ASSIGN_OR_RETURN(auto items, sign_items(v.get<Kind::MixedList>()));
      return OmbraObj::list(std::move(items));
    }
    case Kind::Dict: {
      // Passing sign_of itself lets nested containers recurse; a failed value ends the call with
      // its own error.
      BRUMO_ASSIGN_OR_RETURN(auto d, kernels::map_dict_values(v.get<Kind::Dict>(), sign_of));
      return OmbraObj::dict(std::move(d));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("sign", type_name(v));
  }
}

// The signs of a list's items, in order; the first error ends the walk.
Result<MixedList> sign_items(const MixedList& items) { return kernels::map_items(items, sign_of); }

}  // namespace

Result<OmbraObj> sign_builtin(Args args) { return sign_of(args[0]); }

}  // namespace brumo::coll
