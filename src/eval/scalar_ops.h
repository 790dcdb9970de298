// The arithmetic and comparison operators on two numeric atoms, done in
// place by the evaluator: the same results as the built-in callbacks give,
// without their general dispatch. Anything else goes the ordinary way.
#pragma once

#include <cstdint>
#include <cstring>

#include "builtins/wrapping.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

enum class ScalarOp : uint8_t { None, Add, Sub, Lt, Gt, Eq };

// Which of the unchanged built-ins `+`, `-`, `<`, `>`, `=` fn is; None for
// any other function (a projection, a user function, a rebound name).
ScalarOp scalar_op_of(const Func& fn);

// The value of op applied to a and b into out when both are I64 or F64
// atoms; false (out untouched) otherwise.
[[gnu::always_inline]] inline bool scalar_binary(ScalarOp op, OmbraObj::Plain a, OmbraObj::Plain b,
                                                  OmbraObj::Plain& out) {
  if (op == ScalarOp::None || (a.kind != Kind::I64 && a.kind != Kind::F64) ||
      (b.kind != Kind::I64 && b.kind != Kind::F64))
    return false;
  const auto as_i64 = [](uint64_t word) { return static_cast<int64_t>(word); };
  const auto as_f64 = [](uint64_t word) {
    double x;
    std::memcpy(&x, &word, sizeof x);
    return x;
  };
  const auto boolean = [](bool holds) { return OmbraObj::Plain{Kind::Boolean, holds ? 1u : 0u}; };
  // Integers wrap on overflow; with a float on either side both are taken
  // as floats, as the operators do.
  if (a.kind == Kind::I64 && b.kind == Kind::I64) {
    const int64_t x = as_i64(a.word), y = as_i64(b.word);
    switch (op) {
      case ScalarOp::Add: out = {Kind::I64, static_cast<uint64_t>(ops::wrap_add(x, y))}; break;
      case ScalarOp::Sub: out = {Kind::I64, static_cast<uint64_t>(ops::wrap_sub(x, y))}; break;
      case ScalarOp::Lt: out = boolean(x < y); break;
      case ScalarOp::Gt: out = boolean(x > y); break;
      default: out = boolean(x == y); break;
    }
    return true;
  }
  const double x = a.kind == Kind::I64 ? static_cast<double>(as_i64(a.word)) : as_f64(a.word);
  const double y = b.kind == Kind::I64 ? static_cast<double>(as_i64(b.word)) : as_f64(b.word);
  const auto f64 = [](double v) {
    OmbraObj::Plain p{Kind::F64, 0};
    std::memcpy(&p.word, &v, sizeof v);
    return p;
  };
  switch (op) {
    case ScalarOp::Add: out = f64(x + y); break;
    case ScalarOp::Sub: out = f64(x - y); break;
    case ScalarOp::Lt: out = boolean(x < y); break;
    case ScalarOp::Gt: out = boolean(x > y); break;
    default: out = boolean(x == y); break;
  }
  return true;
}

}  // namespace brumo
