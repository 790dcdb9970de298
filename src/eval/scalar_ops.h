// The arithmetic and comparison operators on two numeric atoms, done in
// place by the evaluator: the same results as the built-in callbacks give,
// without their general dispatch. Anything else goes the ordinary way.
#pragma once

#include <cstdint>
#include <cstring>

#include "builtins/operators/wrapping.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

enum class ScalarOp : uint8_t { None, Add, Sub, Lt, Gt, Eq };

// Which of the unchanged built-ins `+`, `-`, `<`, `>`, `=` fn is; None for
// any other function (a projection, a user function, a rebound name).
ScalarOp scalar_op_of(const Func& fn);

// The value of op applied to a and b when both are I64 or F64 atoms; no
// plain value otherwise.
[[gnu::always_inline]] inline OmbraObj::Plain scalar_binary(ScalarOp op, OmbraObj::Plain a, OmbraObj::Plain b) {
  using Plain = OmbraObj::Plain;
  if (op == ScalarOp::None || (a.kind != Kind::I64 && a.kind != Kind::F64) ||
      (b.kind != Kind::I64 && b.kind != Kind::F64))
    return OmbraObj::no_plain();
  const auto boolean = [](bool holds) { return Plain{Kind::Boolean, holds ? 1u : 0u}; };
  // Integers wrap on overflow; with a float on either side both are taken
  // as floats, as the operators do.
  if (a.kind == Kind::I64 && b.kind == Kind::I64) {
    const auto x = static_cast<int64_t>(a.word), y = static_cast<int64_t>(b.word);
    switch (op) {
      case ScalarOp::Add: return Plain{Kind::I64, static_cast<uint64_t>(ops::wrap_add(x, y))};
      case ScalarOp::Sub: return Plain{Kind::I64, static_cast<uint64_t>(ops::wrap_sub(x, y))};
      case ScalarOp::Lt: return boolean(x < y);
      case ScalarOp::Gt: return boolean(x > y);
      default: return boolean(x == y);
    }
  }
  const auto as_f64 = [](Plain p) {
    if (p.kind == Kind::I64) return static_cast<double>(static_cast<int64_t>(p.word));
    double v;
    std::memcpy(&v, &p.word, sizeof v);
    return v;
  };
  const auto f64 = [](double v) {
    Plain p{Kind::F64, 0};
    std::memcpy(&p.word, &v, sizeof v);
    return p;
  };
  const double x = as_f64(a), y = as_f64(b);
  switch (op) {
    case ScalarOp::Add: return f64(x + y);
    case ScalarOp::Sub: return f64(x - y);
    case ScalarOp::Lt: return boolean(x < y);
    case ScalarOp::Gt: return boolean(x > y);
    default: return boolean(x == y);
  }
}

}  // namespace brumo
