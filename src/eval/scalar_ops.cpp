/*
 * Recognises the built-in operators and `not` by comparing a function's callback pointer with
 * those found in the built-in table. The name table serves two directions, from source text to
 * operator and from operator to callback. The callback table and the `not` pointer are looked up
 * on first use and then kept.
 */
#include "eval/scalar_ops.h"

#include <string_view>

#include "builtins/built_in_table.h"
#include "builtins/operators/index_builtin.h"

namespace brumo {
namespace {

struct Named {
  std::string_view name;
  ScalarOp op;
};

constexpr Named kNames[] = {
    {"+", ScalarOp::Add},  {"-", ScalarOp::Sub},   {"<", ScalarOp::Lt},       {">", ScalarOp::Gt},
    {"=", ScalarOp::Eq},   {"*", ScalarOp::Mul},   {"/", ScalarOp::Div},      {"div", ScalarOp::IntDiv},
    {"mod", ScalarOp::Mod}, {"!=", ScalarOp::Ne},  {"<=", ScalarOp::Le},      {">=", ScalarOp::Ge},
    {"|", ScalarOp::Max},  {"&", ScalarOp::Min},   {"@", ScalarOp::At},       {"++", ScalarOp::Concat},
};

// The callback of each operator, by its number.
struct Callbacks {
  // Sized by Concat, which must stay the last enumerator. A slot is null when its name is not
  // found.
  BuiltInFn of[static_cast<size_t>(ScalarOp::Concat) + 1] = {};
};

const Callbacks& callbacks() {
  static const Callbacks table = [] {
    Callbacks t;
    for (const Named& n : kNames)
      if (n.op != ScalarOp::At)
        if (const Func* fn = find_built_in_fn(n.name)) t.of[static_cast<size_t>(n.op)] = fn->f;
    t.of[static_cast<size_t>(ScalarOp::At)] = &index_builtin;
    return t;
  }();
  return table;
}

}  // namespace

ScalarOp scalar_op_named(std::string_view name) {
  for (const Named& n : kNames)
    if (n.name == name) return n.op;
  return ScalarOp::None;
}

ScalarOp scalar_op_of(const Func& fn) {
  // An equal callback is not enough: with part_args set, even the callback of `+` gives None.
  // Refusing a null f also keeps it from matching an empty slot.
  if (!fn.is_built_in_fn || fn.f == nullptr || fn.f_with_side_effect != nullptr || fn.is_raw || fn.part_args ||
      fn.arg_num != 2)
    return ScalarOp::None;
  const auto& t = callbacks();
  // Slot 0 belongs to None, so the search starts at Add.
  for (size_t i = 1; i < std::size(t.of); ++i)
    if (fn.f == t.of[i]) return static_cast<ScalarOp>(i);
  return ScalarOp::None;
}

bool is_not_builtin(const Func& fn) {
  static const BuiltInFn callback = [] {
    const Func* found = find_built_in_fn("not");
    return found != nullptr ? found->f : nullptr;
  }();
  return fn.is_built_in_fn && fn.f != nullptr && fn.f == callback && fn.f_with_side_effect == nullptr && !fn.is_raw &&
         !fn.part_args && fn.arg_num == 1;
}

}  // namespace brumo
