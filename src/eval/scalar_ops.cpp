#include "eval/scalar_ops.h"

#include <string_view>

#include "builtins/operators/operator_callbacks.h"

namespace brumo {
namespace {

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

}  // namespace

ScalarOp scalar_op_of(const Func& fn) {
  if (!fn.is_built_in_fn || fn.f == nullptr || fn.f_with_side_effect != nullptr || fn.is_raw || fn.part_args ||
      fn.arg_num != 2)
    return ScalarOp::None;
  const auto& t = callbacks();
  if (fn.f == t.add) return ScalarOp::Add;
  if (fn.f == t.sub) return ScalarOp::Sub;
  if (fn.f == t.lt) return ScalarOp::Lt;
  if (fn.f == t.gt) return ScalarOp::Gt;
  if (fn.f == t.eq) return ScalarOp::Eq;
  return ScalarOp::None;
}

}  // namespace brumo
