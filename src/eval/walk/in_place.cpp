// Values changed and read where they lie: indexed assignments into a
// variable's own dictionary, items read without copying their collection
// and appends that grow a list in place.
#include "builtins/operators/concat_in_place.h"
#include "builtins/operators/index_builtin.h"
#include "eval/walk/node_eval.h"

namespace brumo {

using Plain = OmbraObj::Plain;
namespace {

bool same_items(const OmbraObj& a, const OmbraObj& b) {
  return a.is(Kind::MixedList) && b.is(Kind::MixedList) &&
         &std::as_const(a).get<Kind::MixedList>() == &std::as_const(b).get<Kind::MixedList>();
}

}  // namespace

// An indexed assignment made to the variable's own value where it lies,
// when the variable it is stored into still holds the dictionary read
// as current: then the value is changed in place, copied only when
// another value shares its items. Nothing when the ordinary way (change
// a copy, store it) is to be taken.
std::optional<Status> NodeEval::assign_in_place(node::LocalSlot slot, const std::string& id, OmbraObj& current,
                                      OmbraObj& value, std::span<const OmbraObj> indices) {
  if (!current.is(Kind::Dict)) return std::nullopt;
  const auto same_items = [&current](const OmbraObj& held) {
    return held.is(Kind::Dict) && &std::as_const(held).get<Kind::Dict>() == &std::as_const(current).get<Kind::Dict>();
  };
  if (assigns_local(id)) {
    OmbraObj* local = stack_.vars.find(slot, id);
    if (local == nullptr || !same_items(*local)) return std::nullopt;
    current = OmbraObj();
    return index_assign_in_place(*local, std::move(value), indices);
  }
  if (cache_ == nullptr) return std::nullopt;
  std::optional<Status> done;
  core_->change_var(id, cache_->var_slot(&id, id), [&](OmbraObj& held) {
    if (!same_items(held)) return false;
    current = OmbraObj();
    done = index_assign_in_place(held, std::move(value), indices);
    return true;
  });
  return done;
}

// `d[k]: v` into a dictionary variable by one index that is a literal or
// a name, the value being one too or a plain operator tree: working
// those out changes nothing, so the dictionary need not be held aside
// first and is changed where it lies. Nothing when the ordinary way is
// to be taken, before anything has been done.
std::optional<Status> NodeEval::assign_item_directly(const node::IndexAssignmentExp& n) {
  const auto leaf = [](const EvalNode& node) {
    return node.kind() == NodeKind::OmbraObj || node.kind() == NodeKind::Id;
  };
  if (n.indices.size() != 1 || !leaf(n.indices[0])) return std::nullopt;
  OmbraObj* local = nullptr;
  if (assigns_local(n.id)) {
    local = stack_.vars.find(n.local, n.id);
    if (local == nullptr || !local->is(Kind::Dict)) return std::nullopt;
  } else if (cache_ == nullptr) {
    return std::nullopt;
  }
  OmbraObj value;
  if (leaf(*n.exp)) {
    // An error is left to the ordinary way, which reports it in its order.
    Result<const OmbraObj*> read = operand(*n.exp, value);
    if (!read.ok()) return std::nullopt;
    if (*read != &value) value = **read;
  } else if (const auto* bin = n.exp->get_if<node::BinaryExp>()) {
    const Plain plain = plain_binary(*bin);
    if (!plain.ok()) return std::nullopt;
    value.assign(plain);
  } else {
    return std::nullopt;
  }
  OmbraObj holder;
  Result<const OmbraObj*> index = operand(n.indices[0], holder);
  if (!index.ok()) return std::nullopt;
  const std::span<const OmbraObj> indices(*index, 1);
  if (local != nullptr) return index_assign_in_place(*local, std::move(value), indices);
  // A global changed under the variables' lock, as assign_in_place does.
  std::optional<Status> done;
  core_->change_var(n.id, cache_->var_slot(&n.id, n.id), [&](OmbraObj& held) {
    if (!held.is(Kind::Dict)) return false;
    done = index_assign_in_place(held, std::move(value), indices);
    return true;
  });
  return done;
}

// A local list or dictionary read by one index that is a literal or a
// name, applied where it lies rather than copied first: reading the index
// changes nothing, so the order of the reads does not matter. Nothing
// when the call takes the ordinary way.
std::optional<Result<OmbraObj>> NodeEval::local_item(const node::FnCall& n) {
  const auto* f_id = n.f->get_if<node::Id>();
  if (f_id == nullptr || n.args.size() != 1 || columns_ != nullptr || stack_.current_fn == nullptr ||
      local_special(f_id->name))
    return std::nullopt;
  // A name the cache holds as a global function is mostly called as one:
  // left to the ordinary call without a search of the locals.
  BuiltInFn callback = nullptr;
  size_t arity = 0;
  if (cache_ != nullptr && cache_->global_fn(*core_, *f_id, callback, arity, true)) return std::nullopt;
  const OmbraObj* collection = stack_.vars.find(f_id->local, f_id->name);
  if (collection == nullptr || !item_collection(*collection)) return std::nullopt;
  const EvalNode& arg = n.args[0];
  const OmbraObj* index = nullptr;
  OmbraObj holder;
  if (const auto* lit = arg.get_if<node::Literal>()) {
    index = &lit->value;
  } else if (arg.kind() == NodeKind::Id) {
    Result<const OmbraObj*> read = operand(arg, holder);
    if (!read.ok()) return Result<OmbraObj>(std::move(read).error());
    index = *read;
  } else if (const auto* call = arg.get_if<node::FnCall>(); call != nullptr && !refused(*call)) {
    // An index that is an item of another collection, where it lies.
    if (cache_ == nullptr || columns_ != nullptr || stack_exhausted()) return std::nullopt;
    const OmbraObj* key = indexed_item(*call, 1, holder);
    const OmbraObj* item = key != nullptr ? item_in_place(*collection, *key) : nullptr;
    if (item == nullptr) return std::nullopt;
    return *item;
  } else {
    // An index with a plain value worked out in place (`v[i + 1]`).
    const Plain plain = plain_value(arg);
    if (!plain.ok()) return std::nullopt;
    holder.assign(plain);
    index = &holder;
  }
  if (stack_exhausted()) return Result<OmbraObj>(stack_overflow_err());
  if (const OmbraObj* item = item_in_place(*collection, *index)) return *item;
  return apply(core_, stack_, *collection, Args(index, 1), source_pos(*n.f), source_);
}

// The item a list or dictionary variable read by one index that has a
// plain value gives, where it lies; held keeps a global collection
// meanwhile. nullptr when the call is anything else.
const OmbraObj* NodeEval::indexed_item(const node::FnCall& n, int depth, OmbraObj& held) {
  const auto* f_id = n.f->get_if<node::Id>();
  if (f_id == nullptr || n.args.size() != 1 || depth >= kPlainDepth || local_special(f_id->name)) return nullptr;
  const OmbraObj* collection = find_local(*f_id);
  if (collection == nullptr) {
    BuiltInFn callback = nullptr;
    size_t arity = 0;
    if (cache_->global_fn(*core_, *f_id, callback, arity, true) || !read_global(*f_id, held)) return nullptr;
    collection = &held;
  }
  if (!item_collection(*collection)) return nullptr;
  if (const auto* lit = n.args[0].get_if<node::Literal>()) return item_in_place(*collection, lit->value);
  // An index that is an item read itself (a name taken from a list of
  // names, say) is read where it lies too; what is found lies in the
  // collection, not in the index.
  if (const auto* call = n.args[0].get_if<node::FnCall>(); call != nullptr && !refused(*call)) {
    OmbraObj key_held;
    if (const OmbraObj* key = indexed_item(*call, depth + 1, key_held)) return item_in_place(*collection, *key);
  }
  const Plain index = plain_value(n.args[0], depth + 1);
  return index.ok() ? item_in_place(*collection, OmbraObj::from_plain(index)) : nullptr;
}

// `x: x ++ y` as a statement, growing x's own list or series where it
// lies when no one else shares it (see concat_in_place.h), so that a
// loop of appends stays linear. Nothing, with nothing done, when the
// statement has another shape; else how the statement ended.
std::optional<Status> NodeEval::append_in_place(const node::AssignmentExp& n) {
  const auto* bin = n.exp->get_if<node::BinaryExp>();
  if (bin == nullptr || columns_ != nullptr || cache_ == nullptr) return std::nullopt;
  const auto* target = bin->lhs->get_if<node::Id>();
  const auto* op = bin->op->get_if<node::Id>();
  if (target == nullptr || op == nullptr || target->name != n.id || local_special(n.id)) return std::nullopt;
  if (!names_cached_global(*op)) return std::nullopt;
  OmbraObj holder;
  ScalarOp scalar = ScalarOp::None;
  const OmbraObj* f = cache_->find(*core_, *op, holder, scalar);
  const FuncRef* fn = f == nullptr ? nullptr : f->get_if<Kind::Fn>();
  if (fn == nullptr || !ops::is_concat_builtin(**fn)) return std::nullopt;
  const bool local = assigns_local(n.id);
  if (!local && find_local(*target) != nullptr) return std::nullopt;
  const auto local_value = [&]() -> OmbraObj* {
    OmbraObj* value = stack_.vars.find(target->local, target->name);
    return value != nullptr && value == stack_.vars.find(n.local, n.id) ? value : nullptr;
  };
  // An atom worked out without effects: working it out again on the
  // ordinary way repeats nothing.
  if (const Plain atom = plain_value(*bin->rhs); atom.ok()) {
    if (local) {
      if (OmbraObj* value = local_value(); value != nullptr && ops::concat_atom_in_place(*value, atom)) return Status();
    } else if (core_->change_var(n.id, cache_->var_slot(&n.id, n.id),
                                 [atom](OmbraObj& held) { return ops::concat_atom_in_place(held, atom); })) {
      return Status();
    }
  }
  // A symbol written out: working it out changes nothing.
  if (const auto* lit = bin->rhs->get_if<node::Literal>(); lit != nullptr && lit->value.is(Kind::Symbol)) {
    if (local) {
      if (OmbraObj* value = local_value(); value != nullptr && ops::concat_symbol_in_place(*value, lit->value))
        return Status();
    } else if (core_->change_var(n.id, cache_->var_slot(&n.id, n.id), [lit](OmbraObj& held) {
                 return ops::concat_symbol_in_place(held, lit->value);
               })) {
      return Status();
    }
  }
  OmbraObj left;
  if (local) {
    const OmbraObj* value = local_value();
    if (value == nullptr) return std::nullopt;
    left = *value;
  } else if (!read_global(*target, left)) {
    return std::nullopt;
  }
  if (!left.is(Kind::MixedList)) return std::nullopt;
  // The operands in the operator's order: x is read (shared) before the
  // right side runs, which may change x. When x still holds those very
  // items afterwards, nothing changed them (a change would have copied
  // them), and x takes the right side where it lies.
  const uint64_t version = core_->fn_version();
  auto right = eval(*bin->rhs);
  if (!right.ok()) return Status(std::move(right).error());
  OmbraObj redefined;
  if (core_->fn_version() != version) {
    // The right side changed the functions: the operator is found again,
    // as the ordinary way finds it only now.
    auto again = callee(*bin->op, redefined);
    if (!again.ok()) return Status(std::move(again).error());
    f = *again;
  } else if (local) {
    if (OmbraObj* now = local_value(); now != nullptr && same_items(*now, left)) {
      left = OmbraObj();
      if (ops::concat_in_place(*now, *right).ok()) return Status();
      left = *now;
    }
  } else {
    const bool appended = core_->change_var(n.id, cache_->var_slot(&n.id, n.id), [&](OmbraObj& held) {
      if (!same_items(held, left)) return false;
      left = OmbraObj();
      if (ops::concat_in_place(held, *right).ok()) return true;
      left = held;
      return false;
    });
    if (appended) return Status();
  }
  // The ordinary way, with the operands already worked out.
  OmbraObj operands[2] = {std::move(left), std::move(*right)};
  auto joined = apply(core_, stack_, *f, Args(operands, 2), source_pos(*bin->op), source_);
  if (!joined.ok()) return Status(std::move(joined).error());
  store(n.local, n.id, std::move(*joined));
  return Status();
}

}  // namespace brumo
