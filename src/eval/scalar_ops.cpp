#include "eval/scalar_ops.h"

#include <string_view>

#include "builtins/built_in_table.h"

namespace brumo {
namespace {

struct ScalarCallbacks {
  BuiltInFn add = nullptr, sub = nullptr, lt = nullptr, gt = nullptr, eq = nullptr;
};

const ScalarCallbacks& callbacks() {
  static const ScalarCallbacks table = [] {
    auto callback = [](std::string_view name) { return find_built_in_fn(name)->f; };
    return ScalarCallbacks{callback("+"), callback("-"), callback("<"), callback(">"), callback("=")};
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
