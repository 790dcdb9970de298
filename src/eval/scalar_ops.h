// The operators on two numeric atoms (comparisons on temporal atoms too),
// and `not` on one, done in place by the evaluator: the same results as
// the built-in callbacks give, without their general dispatch. Anything
// else goes the ordinary way.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "builtins/operators/wrapping.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

// The unchanged built-ins the evaluator knows by their callback. The
// numbering is kept in nodes (see node::ResolvedOp): it fits a byte.
enum class ScalarOp : uint8_t {
  None,
  Add,     // +
  Sub,     // -
  Lt,      // <
  Gt,      // >
  Eq,      // =
  Mul,     // *
  Div,     // /
  IntDiv,  // div
  Mod,     // mod
  Ne,      // !=
  Le,      // <=
  Ge,      // >=
  Max,     // |
  Min,     // &
  At,      // @
  Concat,  // ++
};

// Which of those built-ins fn is; None for any other function (a
// projection, a user function, a rebound name).
ScalarOp scalar_op_of(const Func& fn);

// The operator a name written in source means while it holds its built-in,
// None for other names.
ScalarOp scalar_op_named(std::string_view name);

namespace scalar_detail {

[[gnu::always_inline]] inline double as_f64(OmbraObj::Plain p) {
  if (p.kind == Kind::I64) return static_cast<double>(static_cast<int64_t>(p.word));
  double v;
  std::memcpy(&v, &p.word, sizeof v);
  return v;
}

[[gnu::always_inline]] inline OmbraObj::Plain f64(double v) {
  OmbraObj::Plain p{Kind::F64, 0};
  std::memcpy(&p.word, &v, sizeof v);
  return p;
}

[[gnu::always_inline]] inline OmbraObj::Plain i64(int64_t v) { return {Kind::I64, static_cast<uint64_t>(v)}; }

[[gnu::always_inline]] inline OmbraObj::Plain boolean(bool holds) { return {Kind::Boolean, holds ? 1u : 0u}; }

// `div` on floats: the quotient rounded toward negative infinity of the
// divisor's sign, as the operator's Euclidean rule gives it.
inline double euclid_quotient(double a, double b) {
  double q = std::trunc(a / b);
  const double r = std::fmod(a, b);
  if (r < 0) q = b > 0 ? q - 1 : q + 1;
  return q;
}

// An atom of Boolean .. Duration as a signed 64-bit count, as the
// operators widen it: its payload read at its own width.
[[gnu::always_inline]] inline int64_t int_word(OmbraObj::Plain p) {
  switch (p.kind) {
    case Kind::Boolean:
    case Kind::U8: {
      uint8_t v;
      std::memcpy(&v, &p.word, sizeof v);
      return p.kind == Kind::Boolean ? (v != 0 ? 1 : 0) : v;
    }
    case Kind::I16: {
      int16_t v;
      std::memcpy(&v, &p.word, sizeof v);
      return v;
    }
    case Kind::I32:
    case Kind::Date: {
      int32_t v;
      std::memcpy(&v, &p.word, sizeof v);
      return v;
    }
    default: return static_cast<int64_t>(p.word);
  }
}

// An atom of Boolean .. F64 as a float, as the operators widen it.
[[gnu::always_inline]] inline double float_word(OmbraObj::Plain p) {
  if (p.kind == Kind::F64) return as_f64(p);
  if (p.kind == Kind::F32) {
    float v;
    std::memcpy(&v, &p.word, sizeof v);
    return static_cast<double>(v);
  }
  return static_cast<double>(int_word(p));
}

constexpr bool is_temporal(Kind k) { return k >= Kind::Date && k <= Kind::Duration; }

template <ScalarOp Op>
constexpr bool is_comparison = Op == ScalarOp::Lt || Op == ScalarOp::Gt || Op == ScalarOp::Eq || Op == ScalarOp::Ne ||
                               Op == ScalarOp::Le || Op == ScalarOp::Ge;

template <ScalarOp Op, typename T>
[[gnu::always_inline]] inline OmbraObj::Plain compared(T x, T y) {
  if constexpr (Op == ScalarOp::Lt) return boolean(x < y);
  if constexpr (Op == ScalarOp::Gt) return boolean(x > y);
  if constexpr (Op == ScalarOp::Eq) return boolean(x == y);
  // The negations of `=`, `>` and `<`: a NaN on either side holds.
  if constexpr (Op == ScalarOp::Ne) return boolean(!(x == y));
  if constexpr (Op == ScalarOp::Le) return boolean(!(x > y));
  if constexpr (Op == ScalarOp::Ge) return boolean(!(x < y));
  return OmbraObj::no_plain();
}

// A comparison of two atoms of Boolean .. F64 other than a pair of I64 and
// F64 atoms, by the operators' rules: temporals of one kind by their
// counts (two kinds, whose units must first meet, take the ordinary way),
// other integral atoms as signed 64-bit counts, the rest as floats.
template <ScalarOp Op>
inline OmbraObj::Plain compare_atoms(OmbraObj::Plain a, OmbraObj::Plain b) {
  if (a.kind > Kind::F64 || b.kind > Kind::F64) return OmbraObj::no_plain();
  if (is_temporal(a.kind) && is_temporal(b.kind) && a.kind != b.kind) return OmbraObj::no_plain();
  if (a.kind <= Kind::Duration && b.kind <= Kind::Duration) return compared<Op>(int_word(a), int_word(b));
  return compared<Op>(float_word(a), float_word(b));
}

}  // namespace scalar_detail

// The value of Op applied to a and b when both are I64 or F64 atoms, and
// of a comparison of any two numeric or temporal atoms; no plain value
// otherwise (and for `@` and `++`, which take collections).
template <ScalarOp Op>
[[gnu::always_inline]] inline OmbraObj::Plain scalar_binary_t(OmbraObj::Plain a, OmbraObj::Plain b) {
  using namespace scalar_detail;
  // Integers wrap on overflow; with a float on either side both are taken
  // as floats, as the operators do.
  if (a.kind == Kind::I64 && b.kind == Kind::I64) {
    const auto x = static_cast<int64_t>(a.word), y = static_cast<int64_t>(b.word);
    if constexpr (Op == ScalarOp::Add) return i64(ops::wrap_add(x, y));
    if constexpr (Op == ScalarOp::Sub) return i64(ops::wrap_sub(x, y));
    if constexpr (Op == ScalarOp::Mul) return i64(ops::wrap_mul(x, y));
    if constexpr (Op == ScalarOp::Div) return f64(static_cast<double>(x) / static_cast<double>(y));
    if constexpr (Op == ScalarOp::IntDiv) {
      // No quotient by zero; the most negative value by -1 wraps.
      if (y == 0) return OmbraObj::Plain{Kind::Null, 0};
      return i64(y == -1 ? ops::wrap_sub(0, x) : x / y);
    }
    if constexpr (Op == ScalarOp::Mod) {
      if (y == 0) return OmbraObj::Plain{Kind::Null, 0};
      return i64(y == -1 ? 0 : x % y);
    }
    if constexpr (is_comparison<Op>) return compared<Op>(x, y);
    if constexpr (Op == ScalarOp::Max) return i64(x < y ? y : x);
    if constexpr (Op == ScalarOp::Min) return i64(y < x ? y : x);
    return OmbraObj::no_plain();
  }
  if ((a.kind != Kind::I64 && a.kind != Kind::F64) || (b.kind != Kind::I64 && b.kind != Kind::F64)) {
    if constexpr (is_comparison<Op>) return compare_atoms<Op>(a, b);
    return OmbraObj::no_plain();
  }
  const double x = as_f64(a), y = as_f64(b);
  if constexpr (Op == ScalarOp::Add) return f64(x + y);
  if constexpr (Op == ScalarOp::Sub) return f64(x - y);
  if constexpr (Op == ScalarOp::Mul) return f64(x * y);
  if constexpr (Op == ScalarOp::Div) return f64(x / y);
  if constexpr (Op == ScalarOp::IntDiv) return f64(euclid_quotient(x, y));
  if constexpr (Op == ScalarOp::Mod) return f64(std::fmod(x, y));
  if constexpr (is_comparison<Op>) return compared<Op>(x, y);
  // A NaN is passed over: the other operand wins.
  if constexpr (Op == ScalarOp::Max) return f64(std::isnan(x) ? y : std::isnan(y) ? x : (x < y ? y : x));
  if constexpr (Op == ScalarOp::Min) return f64(std::isnan(x) ? y : std::isnan(y) ? x : (y < x ? y : x));
  return OmbraObj::no_plain();
}

// `not` of an atom of Boolean .. F64 or of Null, as the built-in gives
// it: whether the atom is false or zero (never for Null); no plain value
// for anything else.
[[gnu::always_inline]] inline OmbraObj::Plain scalar_not(OmbraObj::Plain p) {
  using namespace scalar_detail;
  if (p.kind == Kind::F32 || p.kind == Kind::F64) return boolean(float_word(p) == 0.0);
  if (p.kind <= Kind::Duration) return boolean(int_word(p) == 0);
  if (p.kind == Kind::Null) return boolean(false);
  return OmbraObj::no_plain();
}

// Whether fn is the built-in `not` itself, unbound and unchanged.
bool is_not_builtin(const Func& fn);

[[gnu::always_inline]] inline OmbraObj::Plain scalar_binary(ScalarOp op, OmbraObj::Plain a, OmbraObj::Plain b) {
  switch (op) {
    case ScalarOp::Add: return scalar_binary_t<ScalarOp::Add>(a, b);
    case ScalarOp::Sub: return scalar_binary_t<ScalarOp::Sub>(a, b);
    case ScalarOp::Lt: return scalar_binary_t<ScalarOp::Lt>(a, b);
    case ScalarOp::Gt: return scalar_binary_t<ScalarOp::Gt>(a, b);
    case ScalarOp::Eq: return scalar_binary_t<ScalarOp::Eq>(a, b);
    case ScalarOp::Mul: return scalar_binary_t<ScalarOp::Mul>(a, b);
    case ScalarOp::Div: return scalar_binary_t<ScalarOp::Div>(a, b);
    case ScalarOp::IntDiv: return scalar_binary_t<ScalarOp::IntDiv>(a, b);
    case ScalarOp::Mod: return scalar_binary_t<ScalarOp::Mod>(a, b);
    case ScalarOp::Ne: return scalar_binary_t<ScalarOp::Ne>(a, b);
    case ScalarOp::Le: return scalar_binary_t<ScalarOp::Le>(a, b);
    case ScalarOp::Ge: return scalar_binary_t<ScalarOp::Ge>(a, b);
    case ScalarOp::Max: return scalar_binary_t<ScalarOp::Max>(a, b);
    case ScalarOp::Min: return scalar_binary_t<ScalarOp::Min>(a, b);
    default: return OmbraObj::no_plain();
  }
}

}  // namespace brumo
