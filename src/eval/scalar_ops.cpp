#include "eval/scalar_ops.h"

#include <string_view>

#include "builtins/arith_support.h"
#include "builtins/operator_callbacks.h"

namespace brumo {
namespace {

enum class ScalarOp { Add, Sub, Lt, Gt, Eq };

struct ScalarCallbacks {
  BuiltInFn add = nullptr, sub = nullptr, lt = nullptr, gt = nullptr, eq = nullptr;
};

const ScalarCallbacks& callbacks() {
  static const ScalarCallbacks table = [] {
    ScalarCallbacks t;
    for (const auto& entry : ops::operator_callbacks()) {
      if (entry.name == "+") t.add = entry.callback;
      else if (entry.name == "-") t.sub = entry.callback;
      else if (entry.name == "<") t.lt = entry.callback;
      else if (entry.name == ">") t.gt = entry.callback;
      else if (entry.name == "=") t.eq = entry.callback;
    }
    return t;
  }();
  return table;
}

std::optional<ScalarOp> op_of(BuiltInFn f) {
  const auto& t = callbacks();
  if (f == t.add) return ScalarOp::Add;
  if (f == t.sub) return ScalarOp::Sub;
  if (f == t.lt) return ScalarOp::Lt;
  if (f == t.gt) return ScalarOp::Gt;
  if (f == t.eq) return ScalarOp::Eq;
  return std::nullopt;
}

template <typename T>
bool holds(ScalarOp op, T x, T y) {
  return op == ScalarOp::Lt ? x < y : op == ScalarOp::Gt ? x > y : x == y;
}

}  // namespace

std::optional<OmbraObj> scalar_binary(const Func& fn, const OmbraObj& a, const OmbraObj& b) {
  if (!fn.is_built_in_fn || fn.f == nullptr || fn.f_with_side_effect != nullptr || fn.is_raw || fn.part_args ||
      fn.arg_num != 2)
    return std::nullopt;
  const Kind ka = a.kind(), kb = b.kind();
  if ((ka != Kind::I64 && ka != Kind::F64) || (kb != Kind::I64 && kb != Kind::F64)) return std::nullopt;
  const auto op = op_of(fn.f);
  if (!op) return std::nullopt;
  // Integers wrap on overflow; with a float on either side both are
  // taken as floats, as the operators do.
  if (ka == Kind::I64 && kb == Kind::I64) {
    const int64_t x = a.get<Kind::I64>(), y = b.get<Kind::I64>();
    switch (*op) {
      case ScalarOp::Add: return OmbraObj::i64(ops::wrap_add(x, y));
      case ScalarOp::Sub: return OmbraObj::i64(ops::wrap_sub(x, y));
      default: return OmbraObj::boolean(holds(*op, x, y));
    }
  }
  const double x = ka == Kind::I64 ? static_cast<double>(a.get<Kind::I64>()) : a.get<Kind::F64>();
  const double y = kb == Kind::I64 ? static_cast<double>(b.get<Kind::I64>()) : b.get<Kind::F64>();
  switch (*op) {
    case ScalarOp::Add: return OmbraObj::f64(x + y);
    case ScalarOp::Sub: return OmbraObj::f64(x - y);
    default: return OmbraObj::boolean(holds(*op, x, y));
  }
}

}  // namespace brumo
