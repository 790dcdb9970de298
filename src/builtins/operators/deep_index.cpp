// `.`: indexing level by level into nested collections, each level by the
// indexing operator `@`, with the failing level named in the error.
#include "builtins/built_in_table.h"
#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"

namespace brumo::ops {
namespace {

// `@` is the evaluator's; it is reached through its table entry.
Result<OmbraObj> index_once(const OmbraObj& collection, const OmbraObj& index) {
  static const Func* at = find_built_in_fn("@");
  const OmbraObj args[2] = {collection, index};
  return at->f(Args(args));
}

}  // namespace

Result<OmbraObj> deep_index(const OmbraObj& collection, const OmbraObj& indices) {
  BinaryOpRecord rec{".", collection, indices};
  if (type_code(collection) < 0 || !(indices.is(Kind::MixedList) || indices.is(Kind::Series)))
    return binary_op_err(rec);
  if (indices.len() == 0) return BrumoErr::EvalErr("Unsupported 0-D indices");
  auto items = indices.to_items();
  if (!items.ok()) return BrumoErr::EvalErr("Unable to use this kind of series for indices");
  OmbraObj current = collection;
  for (size_t level = 0; level < items->size(); ++level) {
    auto next = index_once(current, (*items)[level]);
    if (!next.ok()) {
      std::string inner = next.error().message();
      if (level == 0) return BrumoErr::Err("Failed to apply first index, '" + inner + "'");
      return BrumoErr::Err("Failed to apply " + std::to_string(level + 1) + " index, '" + inner + "'");
    }
    current = std::move(*next);
  }
  return current;
}

}  // namespace brumo::ops
