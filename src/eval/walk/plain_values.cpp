// Plain values worked out in place: literals, variables holding a plain
// value, and scalar operators and pure built-ins over such, without making
// a value of the general kind on the way.
#include "eval/walk/node_eval.h"

namespace brumo {

using Plain = OmbraObj::Plain;

// A tree of named operators (its shape known from scalar_height).
Plain NodeEval::plain_operator(const node::BinaryExp& n) {
  const auto* op_id = n.op->get_if<node::Id>();
  if (op_id == nullptr || !names_cached_global(*op_id)) return OmbraObj::no_plain();
  const ScalarOp op = resolved_scalar_op(*op_id);
  if (op == ScalarOp::None) return plain_pure_binary(n, *op_id);
  const Plain lhs = plain_operand(*n.lhs);
  if (!lhs.ok()) return lhs;
  const Plain rhs = plain_operand(*n.rhs);
  if (!rhs.ok()) return rhs;
  const Plain value = scalar_binary(op, lhs, rhs);
  return value.ok() ? value : pure_binary(*op_id, lhs, rhs);
}

inline Plain NodeEval::plain_operand(const EvalNode& node) {
  switch (node.kind()) {
    case NodeKind::OmbraObj: return node.get_if<node::Literal>()->value.plain();
    case NodeKind::Id: return plain_read(*node.get_if<node::Id>());
    case NodeKind::BinaryExp: return plain_operator(*node.get_if<node::BinaryExp>());
    case NodeKind::FnCall: {
      const node::FnCall& call = *node.get_if<node::FnCall>();
      if (refused(call)) return OmbraObj::no_plain();
      return plain_call(call, 1);
    }
    case NodeKind::UnaryExp: return plain_unary(*node.get_if<node::UnaryExp>(), 1);
    default: return OmbraObj::no_plain();
  }
}

// Any other pure built-in operator on plain atoms (see atom_calls.h),
// its operands worked out in place first.
Plain NodeEval::plain_pure_binary(const node::BinaryExp& n, const node::Id& op_id) {
  BuiltInFn callback = nullptr;
  size_t arity = 0;
  if (!cache_->global_fn(*core_, op_id, callback, arity, true) || callback == nullptr || arity != 2)
    return OmbraObj::no_plain();
  Plain args[2];
  for (int side = 0; side < 2; ++side) {
    args[side] = plain_operand(side == 0 ? *n.lhs : *n.rhs);
    if (!args[side].ok()) return args[side];
  }
  return call_on_plain(callback, args, 2);
}

// The operator's pure built-in applied to plain operands, when it has one.
Plain NodeEval::pure_binary(const node::Id& op_id, Plain lhs, Plain rhs) {
  BuiltInFn callback = nullptr;
  size_t arity = 0;
  if (!cache_->global_fn(*core_, op_id, callback, arity, true) || callback == nullptr || arity != 2)
    return OmbraObj::no_plain();
  const Plain args[2] = {lhs, rhs};
  return call_on_plain(callback, args, 2);
}

// A call of a pure built-in on plain atoms, or a list or dictionary
// variable read by one index, worked out in place.
Plain NodeEval::plain_call(const node::FnCall& n, int depth) {
  constexpr size_t kMaxArgs = 2;
  const auto* f_id = n.f->get_if<node::Id>();
  const size_t count = n.args.size();
  if (f_id == nullptr || count == 0 || count > kMaxArgs || cache_ == nullptr || columns_ != nullptr ||
      depth >= kPlainDepth || stack_exhausted() || local_special(f_id->name))
    return OmbraObj::no_plain();
  // The callee first, which rules most calls out before any argument:
  // a global function other than a pure built-in at once (a local of
  // that name is left to the ordinary call too). Such a refusal holds
  // while the engine's functions stay as they are, and the same call is
  // tried again by each enclosing plain evaluation and on every pass of a loop.
  const OmbraObj* collection = nullptr;
  OmbraObj global;
  BuiltInFn callback = nullptr;
  size_t arity = 0;
  bool is_global_fn = cache_->global_fn(*core_, *f_id, callback, arity, true);
  if (is_global_fn && (callback == nullptr || arity != count)) {
    cache_->refuse(&n, *core_);
    return OmbraObj::no_plain();
  }
  if (const OmbraObj* local = find_local(*f_id)) {
    if (count != 1 || !item_collection(*local)) return OmbraObj::no_plain();
    collection = local;
  } else if (!is_global_fn) {
    // Not a function the cache holds: a global collection, or a function
    // the cache takes in now.
    if (!read_global(*f_id, global)) return OmbraObj::no_plain();
    if (count == 1 && item_collection(global)) {
      collection = &global;
    } else if (const FuncRef* fn = global.get_if<Kind::Fn>()) {
      // Taken into the cache, unless that would push out another name
      // the evaluation uses: then read from the value itself.
      if (cache_->taken_by_other(*f_id) || !cache_->global_fn(*core_, *f_id, callback, arity, false)) {
        callback = pure_atom_callback(**fn);
        arity = (*fn)->arg_num;
      }
      if (callback == nullptr || arity != count) {
        cache_->refuse(&n, *core_);
        return OmbraObj::no_plain();
      }
    } else {
      return OmbraObj::no_plain();
    }
  }
  if (collection != nullptr) {
    // A literal key of any kind (a name, mostly) is read as it is, and
    // a key that is an item of another collection where it lies.
    if (const auto* lit = n.args[0].get_if<node::Literal>()) return plain_item(*collection, lit->value);
    if (const auto* call = n.args[0].get_if<node::FnCall>(); call != nullptr && !refused(*call)) {
      OmbraObj key_held;
      if (const OmbraObj* key = indexed_item(*call, depth + 1, key_held)) return plain_item(*collection, *key);
    }
    const Plain index = plain_value(n.args[0], depth + 1);
    return index.ok() ? plain_item(*collection, OmbraObj::from_plain(index)) : index;
  }
  if (count == 1 && n.args[0].kind() == NodeKind::FnCall && !refused(*n.args[0].get_if<node::FnCall>())) {
    // An item of any kind (a text, a list) is handed to the built-in
    // where it lies, as the length of a text is read.
    OmbraObj held;
    if (const OmbraObj* item = indexed_item(*n.args[0].get_if<node::FnCall>(), depth + 1, held))
      return call_on_one(callback, *item);
  }
  Plain args[kMaxArgs];
  for (size_t i = 0; i < count; ++i) {
    args[i] = plain_value(n.args[i], depth + 1);
    if (!args[i].ok()) return args[i];
  }
  return call_on_plain(callback, args, count);
}

// The pure built-in a unary form applies (see atom_calls.h), or nullptr
// when it applies anything else.
inline BuiltInFn NodeEval::unary_callback(const node::UnaryExp& n) {
  const auto* op_id = n.op->get_if<node::Id>();
  if (op_id == nullptr || !names_cached_global(*op_id) || cache_->refused(&n, *core_)) return nullptr;
  BuiltInFn callback = nullptr;
  size_t arity = 0;
  if (!cache_->global_fn(*core_, *op_id, callback, arity, true)) {
    // Not held by the cache: taken in now, unless it would push out
    // another name the evaluation uses.
    if (cache_->taken_by_other(*op_id) || !cache_->global_fn(*core_, *op_id, callback, arity, false))
      return nullptr;
  }
  if (callback == nullptr || arity != 1) {
    cache_->refuse(&n, *core_);
    return nullptr;
  }
  return callback;
}

// A pure built-in applied by juxtaposition to a plain operand, or to an
// item of any kind where it lies, worked out in place.
Plain NodeEval::plain_unary(const node::UnaryExp& n, int depth) {
  if (depth >= kPlainDepth || stack_exhausted()) return OmbraObj::no_plain();
  const BuiltInFn callback = unary_callback(n);
  if (callback == nullptr) return OmbraObj::no_plain();
  if (const auto* call = n.exp->get_if<node::FnCall>(); call != nullptr && !refused(*call)) {
    OmbraObj held;
    if (const OmbraObj* item = indexed_item(*call, depth + 1, held)) return call_on_one(callback, *item);
  }
  const Plain arg = plain_value(*n.exp, depth + 1);
  return arg.ok() ? call_on_plain(callback, &arg, 1) : arg;
}

// A pure built-in applied by juxtaposition to an item of a list or
// dictionary variable, its value of any kind; nothing when the ordinary
// way is to be taken (which then gives any error with its report).
std::optional<OmbraObj> NodeEval::pure_on_item(const node::UnaryExp& n) {
  BRUMO_DCHECK(n.exp->get_if<node::FnCall>() != nullptr);
  const auto& call = *n.exp->get_if<node::FnCall>();
  if (stack_exhausted() || refused(call)) return std::nullopt;
  const BuiltInFn callback = unary_callback(n);
  if (callback == nullptr) return std::nullopt;
  OmbraObj held;
  const OmbraObj* item = indexed_item(call, 1, held);
  if (item == nullptr || item->is_delayed_arg()) return std::nullopt;
  Result<OmbraObj> value = callback(Args(item, 1));
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

ScalarOp NodeEval::resolve_scalar_op(const node::Id& id, uint64_t version) {
  const ScalarOp op = cache_->scalar_op(*core_, id);
  // Only what held at the version read before the look-up is kept: a
  // change made meanwhile gives a newer version, which misses it.
  id.resolved_op.remember(version, static_cast<uint8_t>(op));
  return op;
}

}  // namespace brumo
