// The node evaluator: one function per node variant.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/compute.h"

#include <array>
#include <cstdio>

#include "base/debug_check.h"
#include "builtins/operators/concat_in_place.h"
#include "builtins/operators/index_builtin.h"
#include "engine/host_core.h"
#include "eval/atom_calls.h"
#include "eval/cancel_flag.h"
#include "eval/compiled_run.h"
#include "eval/evaluator.h"
#include "eval/query_entry.h"
#include "eval/scalar_loop.h"
#include "eval/scalar_ops.h"
#include "eval/stack_guard.h"
#include "eval/value_services.h"
#include "frame/column/dataframe.h"
#include "syntax/ast_node.h"
#include "value/same_text.h"

namespace brumo {
namespace {

using Plain = OmbraObj::Plain;

bool is_local_assignment(const Stack& stack, const std::string& id) {
  return stack.current_fn != nullptr && (id.empty() || id[0] != '.');
}

bool atoms_of_one_kind(const MixedList& items) {
  if (items.empty()) return false;
  const Kind kind = items[0].kind();
  if (kind > Kind::Symbol) return false;
  for (const OmbraObj& item : items)
    if (item.kind() != kind) return false;
  return true;
}

std::string column_name(size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "col%02zu", i);
  return buf;
}

// The row numbers 0, 1, 2, ... of the frame a query runs over.
frame::Expr row_index_expr() {
  auto zero = frame::lit(std::make_shared<arrow::Int64Scalar>(0));
  return frame::function("int_range", {zero, frame::function("len", {})},
                         {{"step", int64_t{1}}, {"dtype", std::string("i64")}})
      .alias("i");
}

// A condition's truth: a Boolean's own, anything else through to_bool.
Result<bool> condition_holds(const OmbraObj& cond) {
  if (const bool* b = cond.get_if<Kind::Boolean>()) return *b;
  return cond.to_bool();
}

bool numeric_column_type(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || type.id() == arrow::Type::BOOL ||
         type.id() == arrow::Type::NA;
}

// Global functions read during the outermost evaluation running on this
// thread, so that operators and called names skip the variables' lock and
// hash on every use. An entry holds the function a name had in an engine
// at one function version; it is used only while the engine still has that
// version, which changes whenever a function value is stored, replaced or
// removed (or any name added or removed). Entries are never changed while
// the evaluation may hold them, only added, so a callee read from one stays
// valid to the end of the outermost evaluation, which releases them all.
class FnCache {
 public:
  // The function value of name in core, or nullptr when the name holds no
  // function there; another value found is moved into holder and returned.
  // op tells which scalar operator the function is, if any.
  [[gnu::always_inline]] const OmbraObj* find(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                              ScalarOp& op) {
    if (const Entry* entry = current_entry(core, id)) {
      op = entry->op;
      return &entry->value;
    }
    return find_slow(core, id, holder, op);
  }

  // The scalar operator a name's global function is, None when it is no
  // such operator (or no function at all).
  [[gnu::always_inline]] ScalarOp scalar_op(const HostCore& core, const node::Id& id) {
    if (const Entry* entry = current_entry(core, id)) return entry->op;
    OmbraObj holder;
    ScalarOp op = ScalarOp::None;
    return find_slow(core, id, holder, op) == nullptr ? ScalarOp::None : op;
  }

  // Whether a name's global value is a function; if so, atom tells the
  // pure callback it has for plain atoms (see pure_atom_callback), nullptr
  // when none, and arity its arity. With only_cached, a name the cache
  // does not hold now is taken for no function, without a look-up.
  [[gnu::always_inline]] bool global_fn(const HostCore& core, const node::Id& id, BuiltInFn& atom, size_t& arity,
                                        bool only_cached) {
    const Entry* entry = current_entry(core, id);
    if (entry == nullptr) {
      if (only_cached) return false;
      OmbraObj holder;
      ScalarOp op = ScalarOp::None;
      const OmbraObj* found = find_slow(core, id, holder, op);
      if (found == nullptr || !found->is(Kind::Fn)) return false;
      entry = current_entry(core, id);
      if (entry == nullptr) {
        atom = nullptr;
        return true;
      }
    }
    atom = entry->atom;
    arity = entry->arity;
    return true;
  }

  [[gnu::noinline]] const OmbraObj* find_slow(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                              ScalarOp& op) {
    // The set's other way.
    if (const Entry* other = valid_entry(slots_[slot_of(&id) ^ 1], core, id)) {
      op = other->op;
      return &other->value;
    }
    Entry*& slot = slots_[way_for(core, id)];
    op = ScalarOp::None;
    uint64_t read_version = 0;
    auto global = core.get_var(id.name, read_version);
    if (!global.ok()) return nullptr;
    if (!global->is(Kind::Fn)) {
      holder = std::move(*global);
      return &holder;
    }
    // The same function under a newer version: the entry stays as it is.
    if (slot != nullptr && slot->core == &core && slot->name == id.name &&
        slot->value.get<Kind::Fn>() == global->get<Kind::Fn>()) {
      slot->version = read_version;
      op = slot->op;
      return &slot->value;
    }
    if (entries_.size() >= kMaxEntries) {
      holder = std::move(*global);
      op = scalar_op_of(*holder.get<Kind::Fn>());
      return &holder;
    }
    const Func& fn = *global->get<Kind::Fn>();
    const ScalarOp found = scalar_op_of(fn);
    const BuiltInFn atom = pure_atom_callback(fn);
    const size_t arity = fn.arg_num;
    entries_.push_back(
        std::make_unique<Entry>(Entry{&core, read_version, id.name, std::move(*global), found, atom, arity}));
    slot = entries_.back().get();
    op = found;
    return &slot->value;
  }

  // The value of a global name as find gives it, with the pure callback
  // on plain atoms the function has (nullptr when none).
  [[gnu::always_inline]] const OmbraObj* find_fn(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                                 BuiltInFn& atom) {
    const size_t first = slot_of(&id);
    const Entry* entry = valid_entry(slots_[first], core, id);
    if (entry == nullptr) entry = valid_entry(slots_[first ^ 1], core, id);
    if (entry == nullptr) {
      ScalarOp op = ScalarOp::None;
      const OmbraObj* found = find_slow(core, id, holder, op);
      if (found == nullptr || found == &holder) {
        const FuncRef* fn = found != nullptr ? found->get_if<Kind::Fn>() : nullptr;
        atom = fn != nullptr ? pure_atom_callback(**fn) : nullptr;
        return found;
      }
      entry = valid_entry(slots_[first], core, id);
      if (entry == nullptr) entry = valid_entry(slots_[first ^ 1], core, id);
      if (entry == nullptr) {
        atom = pure_atom_callback(**found->get_if<Kind::Fn>());
        return found;
      }
    }
    atom = entry->atom;
    return &entry->value;
  }

  // Set while a call whose compiled run stopped runs again on the tree
  // walker: calls inside it are not tried compiled again.
  bool tree_only = false;

  // The remembered place of the global variable a node reads or writes,
  // one per node (a colliding node takes the place over). The engine
  // checks the slot on every use, so any slot handed out is safe to pass.
  // The name is checked too, as a node freed during the evaluation may
  // give its address to another.
  [[gnu::always_inline]] HostCore::VarSlot& var_slot(const void* node, const std::string& name) {
    VarEntry& e = var_slots_[var_slot_of(node)];
    if (e.node != node || !same_text(e.name, name)) [[unlikely]]
      reset(e, node, name);
    return e.slot;
  }

  // Whether the node's place in the cache holds another name's function,
  // which taking this one in would push out.
  bool taken_by_other(const node::Id& id) const {
    const Entry* entry = slots_[slot_of(&id)];
    return entry != nullptr && !same_text(entry->name, id.name);
  }

  // Calls found to name a global function that cannot be worked out on
  // plain atoms in place, remembered with the function version they were
  // found at (which no other engine ever has): the finding holds while
  // the version does.
  [[gnu::always_inline]] bool refused(const void* call, const HostCore& core) const {
    const Refusal& r = refusals_[slot_of(call) % kRefusals];
    return r.call == call && r.version == core.fn_version();
  }
  void refuse(const void* call, const HostCore& core) {
    refusals_[slot_of(call) % kRefusals] = Refusal{call, core.fn_version()};
  }

  // The cache of the outermost evaluation on this thread, or none.
  static FnCache*& current() {
    thread_local FnCache* cache = nullptr;
    return cache;
  }

 private:
  struct Entry {
    const HostCore* core;
    uint64_t version;
    std::string name;
    OmbraObj value;
    ScalarOp op;
    BuiltInFn atom;
    size_t arity;
  };
  // Two ways per set, so that two names used side by side whose nodes
  // land in one slot do not keep pushing each other out.
  static constexpr size_t kSlots = 64;  // 2^6, matching slot_of's shift
  static constexpr size_t kVarSlots = 64;  // 2^6, matching var_slot_of's shift
  // Bounds what a program that keeps redefining its functions pins.
  static constexpr size_t kMaxEntries = 256;

  // Fibonacci hashing: nodes of one statement lie close together, which a
  // plain modulo of the address would crowd into neighbouring slots.
  // The node's entry when it still holds the name's function in core.
  [[gnu::always_inline]] const Entry* current_entry(const HostCore& core, const node::Id& id) const {
    return valid_entry(slots_[slot_of(&id)], core, id);
  }

  [[gnu::always_inline]] static const Entry* valid_entry(const Entry* entry, const HostCore& core,
                                                         const node::Id& id) {
    if (entry != nullptr && entry->core == &core && entry->version == core.fn_version() &&
        same_text(entry->name, id.name))
      return entry;
    return nullptr;
  }

  // The way of the node's set to fill: the one holding its name already,
  // else an empty one, else one no longer current, else the first.
  size_t way_for(const HostCore& core, const node::Id& id) const {
    const size_t first = slot_of(&id);
    const size_t ways[2] = {first, first ^ 1};
    for (size_t way : ways)
      if (slots_[way] != nullptr && slots_[way]->core == &core && slots_[way]->name == id.name) return way;
    for (size_t way : ways)
      if (slots_[way] == nullptr) return way;
    const uint64_t version = core.fn_version();
    for (size_t way : ways)
      if (slots_[way]->core != &core || slots_[way]->version != version) return way;
    return first;
  }

  static size_t slot_of(const void* node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> 58);
  }
  static size_t var_slot_of(const void* node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  struct VarEntry {
    const void* node = nullptr;
    std::string name;
    HostCore::VarSlot slot;
  };

  [[gnu::noinline]] static void reset(VarEntry& e, const void* node, const std::string& name) {
    e.node = node;
    e.name = name;
    e.slot = {};
  }

  std::array<Entry*, kSlots> slots_{};
  std::vector<std::unique_ptr<Entry>> entries_;
  std::array<VarEntry, kVarSlots> var_slots_{};
  struct Refusal {
    const void* call = nullptr;
    uint64_t version = 0;
  };
  static constexpr size_t kRefusals = 16;
  std::array<Refusal, kRefusals> refusals_{};
};

// Installs a cache for the outermost evaluation of this thread; nested
// evaluations share it.
class FnCacheScope {
 public:
  FnCacheScope() : outer_(FnCache::current() == nullptr) {
    if (outer_) FnCache::current() = &cache_storage();
  }
  ~FnCacheScope() {
    if (!outer_) return;
    FnCache* cache = FnCache::current();
    FnCache::current() = nullptr;
    *cache = FnCache();  // release the functions after the evaluation
  }
  FnCacheScope(const FnCacheScope&) = delete;
  FnCacheScope& operator=(const FnCacheScope&) = delete;

 private:
  static FnCache& cache_storage() {
    thread_local FnCache cache;
    return cache;
  }
  bool outer_;
};

// What compiled runs read from the evaluation: the same cache of global
// functions and variable places the tree walker uses.
class EvalCompiledHost final : public CompiledHost {
 public:
  EvalCompiledHost(HostCore& core, FnCache& cache) : core_(core), cache_(cache) {}

  Callee callee(const node::Id& id) override {
    Callee out;
    OmbraObj holder;
    const OmbraObj* value = cache_.find_fn(core_, id, holder, out.atom);
    if (value != nullptr && value != &holder)
      if (const FuncRef* fn = value->get_if<Kind::Fn>()) out.fn = fn->get();
    return out;
  }

  OmbraObj::Plain global(const node::Id& id, HostCore::VarSlot& found) override {
    HostCore::VarSlot& slot = cache_.var_slot(&id, id.name);
    Plain plain = core_.read_plain_var(slot);
    if (!plain.ok()) {
      OmbraObj value;
      if (!core_.read_var(id.name, value, slot)) return OmbraObj::no_plain();
      plain = value.plain();
    }
    found = slot;
    return plain;
  }

  bool global_value(const node::Id& id, OmbraObj& out) override {
    return core_.read_var(id.name, out, cache_.var_slot(&id, id.name));
  }

  ScalarOp resolve_op(const node::Id& id, uint64_t version) override {
    const ScalarOp op = cache_.scalar_op(core_, id);
    id.resolved_op.remember(version, static_cast<uint8_t>(op));
    return op;
  }

  bool effectful_fn(const node::Id& id) override {
    OmbraObj value;
    if (!core_.read_var(id.name, value)) return false;
    const FuncRef* ref = value.get_if<Kind::Fn>();
    if (ref == nullptr) return false;
    const Func& fn = **ref;
    if (fn.is_built_in_fn) return pure_atom_callback(fn) == nullptr;
    return !CompiledFn::compilable(fn);
  }

 private:
  HostCore& core_;
  FnCache& cache_;
};

class NodeEval {
 public:
  NodeEval(const std::shared_ptr<HostCore>& core, Stack& stack, std::string_view source, QueryColumns columns)
      : core_(core),
        stack_(stack),
        source_(source),
        columns_(columns),
        stack_floor_(thread_stack_floor()),
        cache_(FnCache::current()),
        cancel_(current_cancel_flag()) {}

  Result<OmbraObj> eval(const EvalNode& node) {
    if (stack_low(stack_floor_)) return BrumoErr::EvalErr("Stack overflow reached");
    // The kinds a function body is mostly made of are called directly,
    // where the compiler can inline them.
    switch (node.kind()) {
      case NodeKind::OmbraObj: return std::get_if<node::Literal>(&node.v)->value;
      case NodeKind::Id: return (*this)(*std::get_if<node::Id>(&node.v));
      case NodeKind::BinaryExp: return (*this)(*std::get_if<node::BinaryExp>(&node.v));
      case NodeKind::FnCall: return (*this)(*std::get_if<node::FnCall>(&node.v));
      case NodeKind::IfElse: return (*this)(*std::get_if<node::IfElse>(&node.v));
      case NodeKind::AssignmentExp: return (*this)(*std::get_if<node::AssignmentExp>(&node.v));
      default: return std::visit(*this, node.v);
    }
  }

  // A called function's body in its frame, its parameters bound: run
  // compiled when it can be, else on the tree walker.
  Result<OmbraObj> call_body(const NodeList& nodes) {
    const Func* fn = stack_.current_fn;
    if (fn == nullptr || &nodes != &fn->body() || fn->locals == nullptr ||
        fn->locals->param_slots.size() != fn->params.size() || fn->params.size() > CompiledFn::kMaxArgs)
      return eval_body(nodes);
    OmbraObj args[CompiledFn::kMaxArgs];
    const LocalLayout& layout = *fn->locals;
    for (size_t i = 0; i < fn->params.size(); ++i) {
      const OmbraObj* bound = stack_.vars.find(node::LocalSlot{layout.id, layout.param_slots[i]}, fn->params[i]);
      if (bound == nullptr) return eval_body(nodes);
      args[i] = *bound;
    }
    bool stopped = false;
    if (OmbraObj value; run_compiled_call(*fn, args, fn->params.size(), stack_.depth, value, stopped))
      return value;
    TreeOnlyScope tree_only(cache_, stopped);
    return eval_body(nodes);
  }

  // A function body's statements: a Return's value, else the last one's.
  Result<OmbraObj> eval_body(const NodeList& nodes) {
    if (cancel_requested(cancel_)) return cancelled_err();
    OmbraObj last;
    for (const auto& statement : nodes) {
      BRUMO_ASSIGN_OR_RETURN(last, eval(statement));
      if (last.is(Kind::Return)) return *last.get<Kind::Return>();
    }
    return last;
  }

  Result<OmbraObj> operator()(const node::Literal& n) { return n.value; }

  Result<OmbraObj> operator()(const node::ShortCircuit& n) {
    return BrumoErr::NotYetImplemented("short circuit '" + n.op + "'");
  }

  Result<OmbraObj> operator()(const node::UnaryExp& n) {
    if (n.exp->kind() == NodeKind::FnCall)
      if (std::optional<OmbraObj> value = pure_on_item(n)) return std::move(*value);
    OmbraObj holder;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee(*n.op, holder));
    BRUMO_ASSIGN_OR_RETURN(OmbraObj operand, eval(*n.exp));
    return apply(core_, stack_, *op, Args(&operand, 1), source_pos(*n.op), source_);
  }

  Result<OmbraObj> operator()(const node::BinaryExp& n) {
    if (const Plain value = fast_binary(n); value.ok()) return OmbraObj::from_plain(value);
    if (n.lhs->kind() == NodeKind::BinaryExp || n.rhs->kind() == NodeKind::BinaryExp) return eval_chain(n);
    OmbraObj lhs_holder, rhs_holder, holder;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* lhs, operand(*n.lhs, lhs_holder));
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* rhs, operand(*n.rhs, rhs_holder));
    // Plain operands of a built-in operator need not fetch its function.
    if (const Plain value = resolved_binary(*n.op, lhs->plain(), rhs->plain()); value.ok())
      return OmbraObj::from_plain(value);
    ScalarOp scalar = ScalarOp::None;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee(*n.op, holder, &scalar));
    if (const Plain value = scalar_binary(scalar, lhs->plain(), rhs->plain()); value.ok())
      return OmbraObj::from_plain(value);
    OmbraObj operands[2] = {lhs == &lhs_holder ? std::move(lhs_holder) : *lhs,
                            rhs == &rhs_holder ? std::move(rhs_holder) : *rhs};
    return apply(core_, stack_, *op, Args(operands, 2), source_pos(*n.op), source_);
  }

  // A chain of operators, evaluated in a loop in the order the recursive
  // form has (left side, right side, then the operator), so that its
  // length costs no stack.
  [[gnu::noinline]] Result<OmbraObj> eval_chain(const node::BinaryExp& top) {
    struct Task {
      const EvalNode* node;
      const node::BinaryExp* apply;  // set when both sides are done
    };
    std::vector<Task> tasks;
    std::vector<OmbraObj> values;
    // How many operators of the chain each expression value already holds:
    // expressions are evaluated by recursion later on, so a chain may not
    // make them deeper than the nesting the parser allows elsewhere.
    std::vector<uint32_t> expr_depths;
    const auto expand = [&tasks](const node::BinaryExp& n) {
      tasks.push_back(Task{nullptr, &n});
      tasks.push_back(Task{n.rhs.get(), nullptr});
      tasks.push_back(Task{n.lhs.get(), nullptr});
    };
    expand(top);
    while (!tasks.empty()) {
      const Task task = tasks.back();
      tasks.pop_back();
      if (task.apply == nullptr) {
        if (const auto* inner = task.node->get_if<node::BinaryExp>()) {
          if (const Plain value = fast_binary(*inner); value.ok()) {
            values.push_back(OmbraObj::from_plain(value));
            expr_depths.push_back(0);
          } else {
            expand(*inner);
          }
          continue;
        }
        OmbraObj holder;
        BRUMO_ASSIGN_OR_RETURN(const OmbraObj* value, operand(*task.node, holder));
        values.push_back(value == &holder ? std::move(holder) : *value);
        expr_depths.push_back(0);
        continue;
      }
      const node::BinaryExp& n = *task.apply;
      // Both sides of an operator are done before it is applied.
      BRUMO_DCHECK(values.size() >= 2 && expr_depths.size() == values.size());
      OmbraObj operands[2] = {std::move(values[values.size() - 2]), std::move(values.back())};
      const uint32_t depth = std::max(expr_depths[expr_depths.size() - 2], expr_depths.back());
      values.pop_back();
      values.pop_back();
      expr_depths.pop_back();
      expr_depths.back() = 0;
      OmbraObj holder;
      ScalarOp scalar = ScalarOp::None;
      BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee(*n.op, holder, &scalar));
      if (const Plain value = scalar_binary(scalar, operands[0].plain(), operands[1].plain()); value.ok()) {
        values.push_back(OmbraObj::from_plain(value));
        continue;
      }
      BRUMO_ASSIGN_OR_RETURN(OmbraObj result, apply(core_, stack_, *op, Args(operands, 2), source_pos(*n.op), source_));
      if (result.is(Kind::Expr)) {
        if (depth + 1 > kMaxNesting)
          return BrumoErr::EvalErr("nesting too deep: more than " + std::to_string(kMaxNesting) +
                                   " levels of brackets, blocks or operators");
        expr_depths.back() = depth + 1;
      }
      values.push_back(std::move(result));
    }
    BRUMO_DCHECK(values.size() == 1);
    return std::move(values.back());
  }

  Result<OmbraObj> operator()(const node::AssignmentExp& n) {
    if (const Plain plain = fast_scalar(*n.exp); plain.ok()) {
      store_plain(n.local, n.id, plain);
      return OmbraObj::from_plain(plain);
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    store(n.local, n.id, value);
    return value;
  }

  Result<OmbraObj> operator()(const node::IndexAssignmentExp& n) {
    if (std::optional<Status> done = assign_item_directly(n)) {
      BRUMO_TRY(*done);
      return OmbraObj::null();
    }
    std::optional<OmbraObj> current;
    if (stack_.current_fn != nullptr)
      if (const OmbraObj* local = stack_.vars.find(n.local, n.id)) current = *local;
    if (!current) {
      auto global = core_->get_var(n.id);
      if (!global.ok()) return BrumoErr::NameErr(n.id);
      current = std::move(*global);
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    // Mostly one index, a name written out: read where it lies. A few
    // live in an inline array.
    constexpr size_t kInlineIndices = 4;
    OmbraObj inline_indices[kInlineIndices];
    std::vector<OmbraObj> more_indices;
    std::span<const OmbraObj> indices;
    const size_t count = n.indices.size();
    if (count == 1) {
      BRUMO_ASSIGN_OR_RETURN(const OmbraObj* index, operand(n.indices[0], inline_indices[0]));
      indices = std::span<const OmbraObj>(index, 1);
    } else {
      if (count > kInlineIndices) more_indices.resize(count);
      OmbraObj* slots = count > kInlineIndices ? more_indices.data() : inline_indices;
      for (size_t i = 0; i < count; ++i) {
        BRUMO_ASSIGN_OR_RETURN(slots[i], eval(n.indices[i]));
      }
      indices = std::span<const OmbraObj>(slots, count);
    }
    if (std::optional<Status> done = assign_in_place(n.local, n.id, *current, value, indices)) {
      BRUMO_TRY(*done);
      return OmbraObj::null();
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj updated, index_assign(std::move(*current), std::move(value), indices));
    store(n.local, n.id, std::move(updated));
    return OmbraObj::null();
  }

  Result<OmbraObj> operator()(const node::Id& n) {
    if (columns_ != nullptr) {
      for (const auto& name : *columns_)
        if (name == n.name) return OmbraObj::expr(frame::col(n.name));
      if (n.name == "i") return OmbraObj::expr(row_index_expr());
    }
    if (local_special(n.name)) return stack_.get_var(n.name);
    if (const OmbraObj* local = find_local(n)) return *local;
    if (OmbraObj global; read_global(n, global)) return global;
    auto table = core_->get_par_df(n.name);
    if (table.ok()) return OmbraObj::par_df(std::make_shared<const PartitionedDataFrame>(std::move(*table)));
    return BrumoErr::NameErr(n.name);
  }

  Result<OmbraObj> operator()(const node::FnCall& n) {
    if (n.args.size() == 1 && stack_.current_fn != nullptr && !refused(n))
      if (std::optional<Result<OmbraObj>> item = local_item(n)) return std::move(*item);
    OmbraObj holder;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* f, callee_inline(*n.f, holder, nullptr));
    // Most calls take a few arguments: those live in an inline array.
    constexpr size_t kInlineArgs = 4;
    const size_t count = n.args.size();
    if (count <= kInlineArgs) {
      OmbraObj args[kInlineArgs];
      for (size_t i = 0; i < count; ++i) {
        BRUMO_ASSIGN_OR_RETURN(const OmbraObj* v, operand(n.args[i], args[i]));
        if (v != &args[i]) args[i] = *v;
      }
      if (const Func* fn = direct_user_fn(*f, args, count)) return call_direct(*fn, std::span(args, count), *n.f);
      return apply(core_, stack_, *f, Args(args, count), source_pos(*n.f), source_);
    }
    std::vector<OmbraObj> args;
    args.reserve(count);
    for (const auto& arg : n.args) {
      BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(arg));
      args.push_back(std::move(v));
    }
    return apply(core_, stack_, *f, args, source_pos(*n.f), source_);
  }

  Result<OmbraObj> operator()(const node::If& n) {
    BRUMO_ASSIGN_OR_RETURN(bool holds, condition(*n.cond));
    if (holds) return run_block(n.nodes);
    BRUMO_ASSIGN_OR_RETURN(OmbraObj other, eval(*n.else_nodes));
    return other.is(Kind::Return) ? other : OmbraObj::null();
  }

  Result<OmbraObj> operator()(const node::While& n) {
    // Inside a function the loop runs in the function's compiled form
    // when it can; outside functions and queries, a loop of scalar
    // arithmetic over globals runs compiled, handing back to the passes
    // below whenever something leaves its reach (and is then not tried
    // again).
    if (stack_.current_fn != nullptr)
      if (std::optional<Result<OmbraObj>> done = compiled_loop(n)) return std::move(*done);
    bool may_compile = cache_ != nullptr && columns_ == nullptr && stack_.current_fn == nullptr;
    int compile_attempts = 0;
    while (true) {
      if (cancel_requested(cancel_)) return cancelled_err();
      // Set when the compiled form stopped inside a pass whose condition
      // held: the body statement to carry on with.
      int resume_at = -1;
      if (may_compile && run_compiled(n, compile_attempts, may_compile, resume_at)) return OmbraObj::null();
      if (resume_at < 0) {
        BRUMO_ASSIGN_OR_RETURN(bool holds, condition(*n.cond));
        if (!holds) return OmbraObj::null();
      }
      BRUMO_ASSIGN_OR_RETURN(OmbraObj done, run_block(n.nodes, resume_at < 0 ? 0 : static_cast<size_t>(resume_at)));
      if (done.is(Kind::Return)) return done;
    }
  }

  Result<OmbraObj> operator()(const node::IfElse& n) {
    const size_t count = n.nodes.size();
    if (count % 2 == 0 && count >= 4) return BrumoErr::EvalErr("if else nodes must be odd number");
    if (count == 1) return eval(n.nodes[0]);
    for (size_t i = 0; i + 1 < count; i += 2) {
      BRUMO_ASSIGN_OR_RETURN(bool holds, condition(n.nodes[i]));
      if (holds) return eval(n.nodes[i + 1]);
    }
    if (count % 2 == 1) return eval(n.nodes[count - 1]);
    return OmbraObj::null();
  }

  Result<OmbraObj> operator()(const node::Try& n) {
    for (const auto& statement : n.tries) {
      auto r = eval(statement);
      if (!r.ok()) {
        OmbraObj text = OmbraObj::string(r.error().message());
        if (stack_.current_fn != nullptr)
          stack_.set_var(n.err_id, std::move(text));
        else
          core_->set_var(n.err_id, std::move(text));
        return run_block(n.catches);
      }
      if (r->is(Kind::Return)) return std::move(*r);
    }
    return OmbraObj::null();
  }

  Result<OmbraObj> operator()(const node::Return& n) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    return OmbraObj::ret(std::move(value));
  }

  Result<OmbraObj> operator()(const node::Raise& n) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    return BrumoErr::RaiseErr(display_text(value));
  }

  Result<OmbraObj> operator()(const node::DataFrame& n) {
    std::vector<frame::Series> columns;
    columns.reserve(n.columns.size());
    for (size_t i = 0; i < n.columns.size(); ++i) {
      BRUMO_ASSIGN_OR_RETURN(frame::Series s, column_item(n.columns[i], i));
      if (s.name().empty())
        s = s.rename(column_name(i));
      else if (const auto* id = n.columns[i].get_if<node::Id>())
        s = s.rename(id->name);
      columns.push_back(std::move(s));
    }
    auto df = frame::DataFrame::from_columns(columns);
    if (!df.ok()) return engine_eval_err(df.error().message());
    return OmbraObj::data_frame(std::move(*df));
  }

  Result<OmbraObj> operator()(const node::Matrix& n) {
    std::vector<frame::Series> columns;
    columns.reserve(n.rows.size());
    for (size_t i = 0; i < n.rows.size(); ++i) {
      BRUMO_ASSIGN_OR_RETURN(frame::Series s, column_item(n.rows[i], i));
      if (!numeric_column_type(*s.type()))
        return BrumoErr::Err("Requires numeric data type, got '" + series_type_name(*s.type()) + "'");
      // Distinct names so that the frame accepts the columns.
      columns.push_back(s.rename(column_name(i)));
    }
    auto df = frame::DataFrame::from_columns(columns);
    if (!df.ok()) return engine_eval_err(df.error().message());
    return to_matrix(*df);
  }

  Result<OmbraObj> operator()(const node::Dict& n) {
    Dict dict;
    const size_t count = std::min(n.keys.size(), n.values.size());
    for (size_t i = 0; i < count; ++i) {
      BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(n.values[i]));
      dict.insert(n.keys[i], std::move(v));
    }
    return OmbraObj::dict(std::move(dict));
  }

  Result<OmbraObj> operator()(const node::List& n) {
    MixedList items;
    items.reserve(n.items.size());
    for (const auto& item : n.items) {
      // A local is shared into the list; anything else is worked out
      // straight into its place.
      if (const auto* id = item.get_if<node::Id>(); id != nullptr && columns_ == nullptr && !local_special(id->name))
        if (const OmbraObj* local = find_local(*id)) {
          items.push_back(*local);
          continue;
        }
      OmbraObj& place = items.emplace_back();
      BRUMO_ASSIGN_OR_RETURN(const OmbraObj* v, operand(item, place));
      if (v != &place) place = *v;
    }
    // Only atoms of one kind make a series; telling so here spares a
    // literal of mixed items (the usual case) the failed conversion.
    if (atoms_of_one_kind(items)) {
      auto series = list_to_series(items);
      if (series.ok()) return OmbraObj::series(std::move(*series));
    }
    return OmbraObj::list(std::move(items));
  }

  Result<OmbraObj> operator()(const node::ColExp& n) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    if (value.is(Kind::Expr) || columns_ != nullptr) {
      BRUMO_ASSIGN_OR_RETURN(frame::Expr e, value_to_lit_expr(value));
      return OmbraObj::expr(e.alias(n.name));
    }
    BRUMO_ASSIGN_OR_RETURN(frame::Series s, value_to_series(value));
    return OmbraObj::series(s.rename(n.name));
  }

  Result<OmbraObj> operator()(const node::Query& n) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj from, eval(*n.from_exp));
    return evaluate_query(core_, stack_, n, from, source_);
  }

  Result<OmbraObj> operator()(const node::DelayedArg&) { return OmbraObj::delayed_arg(); }

 private:
  // An evaluator for a called function's body on the same thread, sharing
  // what the caller already read.
  NodeEval(const NodeEval& caller, Stack& frame, std::string_view source)
      : core_(caller.core_),
        stack_(frame),
        source_(source),
        columns_(nullptr),
        stack_floor_(caller.stack_floor_),
        cache_(caller.cache_),
        cancel_(caller.cancel_) {}

  // The user function a call runs straight into its body: one given all
  // its arguments, none left open, so that the general application would
  // bind them as they are.
  [[gnu::always_inline]] static const Func* direct_user_fn(const OmbraObj& f, const OmbraObj* args, size_t count) {
    const FuncRef* ref = f.get_if<Kind::Fn>();
    if (ref == nullptr) return nullptr;
    const Func* fn = ref->get();
    if (fn->is_built_in_fn || fn->f_with_side_effect != nullptr || fn->is_raw || fn->part_args ||
        fn->arg_num != count || fn->locals == nullptr || fn->locals->param_slots.size() != fn->params.size())
      return nullptr;
    for (size_t i = 0; i < count; ++i)
      if (args[i].is_delayed_arg()) return nullptr;
    return fn;
  }

  // Calls fn with its arguments (moved into its frame) as apply would: a
  // frame one deeper, the body run, a failure reported at the callee.
  [[gnu::noinline]] Result<OmbraObj> call_direct(const Func& fn, std::span<OmbraObj> args, const EvalNode& callee_node) {
    auto result = run_user(fn, args);
    if (result.ok()) return result;
    const std::optional<SourcePos> pos = source_pos(callee_node);
    if (!pos) return result;
    return located_err(core_, stack_, result.error(), *pos, source_);
  }

  Result<OmbraObj> run_user(const Func& fn, std::span<OmbraObj> args) {
    if (stack_.depth + 1 > kMaxCallDepth) return BrumoErr::EvalErr("Stack overflow reached");
    bool stopped = false;
    if (OmbraObj value; run_compiled_call(fn, args.data(), args.size(), stack_.depth + 1, value, stopped))
      return value;
    TreeOnlyScope tree_only(cache_, stopped);
    Stack frame = Stack::for_call(stack_);
    const LocalLayout& layout = *fn.locals;
    frame.vars.use_layout(&layout);
    frame.current_fn = &fn;
    for (size_t i = 0; i < args.size(); ++i) frame.vars.assign_slot(layout.param_slots[i], std::move(args[i]));
    return NodeEval(*this, frame, fn.fn_body).eval_body(fn.body());
  }

  // Runs fn's compiled form on the arguments when it has one and they are
  // all plain values, series or lists: true with the value in out. stopped
  // tells that a compiled run was made and stopped; the call is then to
  // run on the tree walker.
  bool run_compiled_call(const Func& fn, const OmbraObj* args, size_t count, size_t depth, OmbraObj& out,
                         bool& stopped) {
    if (cache_ == nullptr || cache_->tree_only || count > CompiledFn::kMaxArgs) return false;
    EvalCompiledHost host(*core_, *cache_);
    const CompiledFn* compiled = compiled_form(fn, host);
    if (compiled == nullptr || !compiled->usable.load(std::memory_order_relaxed)) return false;
    for (size_t i = 0; i < count; ++i)
      if (!compiled_input(*compiled, args[i])) return false;
    const CompiledCall call{*core_, host, depth, stack_floor_, cancel_};
    if (brumo::run_compiled(call, *compiled, args, count, out)) return true;
    stopped = true;
    return false;
  }

  // A loop of a function running on the tree walker, run in the
  // function's compiled form over a copy of the frame's locals, which
  // takes the loop's changes when it ends; nothing when it stopped, and
  // the loop then runs on the tree walker from its start: the compiled
  // run changed nothing.
  [[gnu::noinline]] std::optional<Result<OmbraObj>> compiled_loop(const node::While& n) {
    const Func& fn = *stack_.current_fn;
    if (cache_ == nullptr || cache_->tree_only || columns_ != nullptr || fn.locals == nullptr) return std::nullopt;
    EvalCompiledHost host(*core_, *cache_);
    const CompiledFn* compiled = compiled_form(fn, host);
    if (compiled == nullptr || !compiled->loops_usable.load(std::memory_order_relaxed)) return std::nullopt;
    const std::optional<uint32_t> step = compiled->loop_step(n);
    const uint64_t layout = fn.locals->id;
    // Locals bound by name (not numbered) take the tree walker.
    if (!step || !stack_.vars.numbered(node::LocalSlot{layout, 0})) return std::nullopt;
    const size_t count = compiled->slot_count;
    constexpr size_t kInline = 16;
    Plain inline_slots[2 * kInline];
    OmbraObj* inline_sources[kInline];
    std::vector<Plain> heap;
    std::vector<OmbraObj*> heap_sources;
    Plain* before = inline_slots;
    OmbraObj** sources = inline_sources;
    if (count > kInline) {
      heap.resize(2 * count);
      heap_sources.resize(count);
      before = heap.data();
      sources = heap_sources.data();
    }
    Plain* work = before + count;
    for (uint32_t i = 0; i < count; ++i) {
      LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
      const bool set = slot != nullptr && slot->set;
      before[i] = set ? slot->value.plain() : OmbraObj::no_plain();
      if (before[i].kind == Kind::DelayedArg) before[i] = OmbraObj::no_plain();
      // A series or list the loop may read where it lies.
      sources[i] = set && !before[i].ok() && compiled_input(*compiled, slot->value) ? &slot->value : nullptr;
      work[i] = before[i];
    }
    const CompiledCall call{*core_, host, stack_.depth, stack_floor_, cancel_};
    OmbraObj out;
    bool returned = false;
    std::vector<std::pair<uint32_t, OmbraObj>> made;
    if (!run_compiled_loop(call, *compiled, *step, CompiledLoopFrame{work, sources, made}, out, returned))
      return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
      const Plain now = work[i];
      if (!now.ok() || (before[i].ok() && now.kind == before[i].kind && now.word == before[i].word)) continue;
      LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
      slot->value.assign(now);
      slot->set = true;
    }
    for (auto& [i, value] : made) {
      LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
      slot->value = std::move(value);
      slot->set = true;
    }
    if (returned) return Result<OmbraObj>(OmbraObj::ret(std::move(out)));
    return Result<OmbraObj>(OmbraObj::null());
  }

  // Marks the evaluation tree-only for a scope when asked.
  class TreeOnlyScope {
   public:
    TreeOnlyScope(FnCache* cache, bool active) : cache_(active ? cache : nullptr) {
      if (cache_ == nullptr) return;
      before_ = cache_->tree_only;
      cache_->tree_only = true;
    }
    ~TreeOnlyScope() {
      if (cache_ != nullptr) cache_->tree_only = before_;
    }
    TreeOnlyScope(const TreeOnlyScope&) = delete;
    TreeOnlyScope& operator=(const TreeOnlyScope&) = delete;

   private:
    FnCache* cache_;
    bool before_ = false;
  };

  // A local variable of the running function, if there is one by that name.
  [[gnu::always_inline]] const OmbraObj* find_local(const node::Id& id) const {
    if (stack_.current_fn == nullptr) return nullptr;
    return stack_.vars.find(id.local, id.name);
  }

  // The frame's own names, read before the locals inside a function.
  [[gnu::always_inline]] bool local_special(const std::string& name) const {
    // Both names start "this.": most names are told apart by their length
    // or first letter alone.
    if ((stack_.current_fn == nullptr && !stack_.peer_request) || name.size() < 6 || name[0] != 't') return false;
    return (name == "this.user" && !stack_.user().empty()) || name == "this.h";
  }

  // The value a call applies: a global function straight from the
  // evaluation's cache when the node names one (resolved in the same order
  // as any other name), else the node evaluated into holder.
  // scalar, when given, tells which scalar operator a cached callee is.
  [[gnu::noinline]] Result<const OmbraObj*> callee(const EvalNode& node, OmbraObj& holder, ScalarOp* scalar = nullptr) {
    return callee_inline(node, holder, scalar);
  }

  // callee, inline where a call's own callee is found.
  [[gnu::always_inline]] Result<const OmbraObj*> callee_inline(const EvalNode& node, OmbraObj& holder,
                                                               ScalarOp* scalar) {
    const auto* id = node.get_if<node::Id>();
    FnCache* cache = cache_;
    if (id == nullptr || cache == nullptr || columns_ != nullptr || local_special(id->name) ||
        find_local(*id) != nullptr) {
      BRUMO_ASSIGN_OR_RETURN(holder, eval(node));
      return &holder;
    }
    if (stack_low(stack_floor_)) return BrumoErr::EvalErr("Stack overflow reached");
    ScalarOp op = ScalarOp::None;
    if (const OmbraObj* value = cache->find(*core_, *id, holder, op)) {
      if (scalar != nullptr) *scalar = op;
      return value;
    }
    BRUMO_ASSIGN_OR_RETURN(holder, eval(node));
    return &holder;
  }

  // An operand's value: a literal's own (it never changes), anything else
  // evaluated into holder.
  Result<const OmbraObj*> operand(const EvalNode& node, OmbraObj& holder) {
    if (const auto* lit = node.get_if<node::Literal>()) {
      if (stack_low(stack_floor_)) return BrumoErr::EvalErr("Stack overflow reached");
      return &lit->value;
    }
    // A name found among the locals or the globals is copied straight in;
    // the rest (query columns, the frame's own names, tables, unknown
    // names) takes the ordinary way.
    // An operator tree of plain values is worked out in place.
    if (const auto* bin = node.get_if<node::BinaryExp>()) {
      if (const Plain value = fast_binary(*bin); value.ok()) {
        holder.assign(value);
        return &holder;
      }
    }
    if (const auto* id = node.get_if<node::Id>(); id && columns_ == nullptr && !local_special(id->name)) {
      if (stack_low(stack_floor_)) return BrumoErr::EvalErr("Stack overflow reached");
      if (const OmbraObj* local = find_local(*id)) {
        holder = *local;
        return &holder;
      }
      if (read_global(*id, holder)) return &holder;
    }
    BRUMO_ASSIGN_OR_RETURN(holder, eval(node));
    return &holder;
  }

  void store(node::LocalSlot local, const std::string& id, OmbraObj value) {
    if (is_local_assignment(stack_, id)) {
      stack_.vars.assign(local, id, std::move(value));
    } else if (FnCache* cache = cache_) {
      core_->set_var(id, std::move(value), cache->var_slot(&id, id));
    } else {
      core_->set_var(id, std::move(value));
    }
  }

  // store for a plain value: a global's plain value is overwritten in
  // place without the general work when it can be.
  [[gnu::always_inline]] void store_plain(node::LocalSlot local, const std::string& id, Plain value) {
    if (!is_local_assignment(stack_, id)) {
      if (FnCache* cache = cache_) {
        HostCore::VarSlot& slot = cache->var_slot(&id, id);
        if (core_->write_plain_var(slot, value)) return;
        core_->set_var(id, OmbraObj::from_plain(value), slot);
        return;
      }
    } else if (LocalVars::Slot* sl = stack_.vars.slot(local)) {
      sl->value.assign(value);
      sl->set = true;
      return;
    }
    store(local, id, OmbraObj::from_plain(value));
  }

  // A global variable's value copied into out, remembering its place for
  // the node's next read; false when there is no such variable.
  bool read_global(const node::Id& id, OmbraObj& out) {
    if (FnCache* cache = cache_) {
      HostCore::VarSlot& slot = cache->var_slot(&id, id.name);
      if (const Plain plain = core_->read_plain_var(slot); plain.ok()) {
        out = OmbraObj::from_plain(plain);
        return true;
      }
      return core_->read_var(id.name, out, slot);
    }
    return core_->read_var(id.name, out);
  }

  // The value of a literal, of a variable holding a plain value, or of a
  // scalar operator over such, worked out in place into out. False when
  // the ordinary way must be taken, which then evaluates the node afresh:
  // nothing done here has an effect to repeat.
  // Deeper operator nesting than this takes the ordinary way, which
  // follows long chains in a loop.
  static constexpr int kFastDepth = 48;

  [[gnu::always_inline]] Plain fast_scalar(const EvalNode& node, int depth = 0) {
    switch (node.kind()) {
      case NodeKind::OmbraObj: return node.get_if<node::Literal>()->value.plain();
      case NodeKind::Id: return fast_read(*node.get_if<node::Id>());
      case NodeKind::BinaryExp: return fast_binary(*node.get_if<node::BinaryExp>(), depth);
      case NodeKind::FnCall: {
        const node::FnCall& call = *node.get_if<node::FnCall>();
        if (refused(call)) return OmbraObj::no_plain();
        return fast_call(call, depth);
      }
      case NodeKind::UnaryExp: return fast_unary(*node.get_if<node::UnaryExp>(), depth);
      default: return OmbraObj::no_plain();
    }
  }

  // Only a tree of named operators over literals and names can have a
  // plain value; its height tells that without walking it.
  [[gnu::always_inline]] Plain fast_binary(const node::BinaryExp& n, int depth = 0) {
    if (n.scalar_height == 0 || depth + n.scalar_height > kFastDepth) return OmbraObj::no_plain();
    return fast_binary_tree(n, depth);
  }

  // The checks that hold for the whole tree are made once, at its top: its
  // height keeps the walk below within the stack's reserve.
  [[gnu::always_inline]] Plain fast_binary_tree(const node::BinaryExp& n, int depth) {
    if (cache_ == nullptr || columns_ != nullptr || depth >= kFastDepth || stack_low(stack_floor_))
      return OmbraObj::no_plain();
    return fast_op(n);
  }

  // A tree of named operators (its shape known from scalar_height).
  Plain fast_op(const node::BinaryExp& n) {
    const auto* op_id = n.op->get_if<node::Id>();
    if (op_id == nullptr || ((stack_.current_fn != nullptr || stack_.peer_request) &&
                             (local_special(op_id->name) || find_local(*op_id) != nullptr)))
      return OmbraObj::no_plain();
    const ScalarOp op = resolved_scalar_op(*op_id);
    if (op == ScalarOp::None) return fast_pure_binary(n, *op_id);
    const Plain lhs = fast_operand(*n.lhs);
    if (!lhs.ok()) return lhs;
    const Plain rhs = fast_operand(*n.rhs);
    if (!rhs.ok()) return rhs;
    const Plain value = scalar_binary(op, lhs, rhs);
    return value.ok() ? value : pure_binary(*op_id, lhs, rhs);
  }

  // Any other pure built-in operator on plain atoms (see atom_calls.h),
  // its operands worked out in place first.
  [[gnu::noinline]] Plain fast_pure_binary(const node::BinaryExp& n, const node::Id& op_id) {
    BuiltInFn callback = nullptr;
    size_t arity = 0;
    if (!cache_->global_fn(*core_, op_id, callback, arity, true) || callback == nullptr || arity != 2)
      return OmbraObj::no_plain();
    Plain args[2];
    for (int side = 0; side < 2; ++side) {
      args[side] = fast_operand(side == 0 ? *n.lhs : *n.rhs);
      if (!args[side].ok()) return args[side];
    }
    return call_on_plain(callback, args, 2);
  }

  // The operator's pure built-in applied to plain operands, when it has one.
  [[gnu::noinline]] Plain pure_binary(const node::Id& op_id, Plain lhs, Plain rhs) {
    BuiltInFn callback = nullptr;
    size_t arity = 0;
    if (!cache_->global_fn(*core_, op_id, callback, arity, true) || callback == nullptr || arity != 2)
      return OmbraObj::no_plain();
    const Plain args[2] = {lhs, rhs};
    return call_on_plain(callback, args, 2);
  }

  // An indexed assignment made to the variable's own value where it lies,
  // when the variable it is stored into still holds the dictionary read
  // as current: then the value is changed in place, copied only when
  // another value shares its items. Nothing when the ordinary way (change
  // a copy, store it) is to be taken.
  std::optional<Status> assign_in_place(node::LocalSlot slot, const std::string& id, OmbraObj& current,
                                        OmbraObj& value, std::span<const OmbraObj> indices) {
    if (!current.is(Kind::Dict)) return std::nullopt;
    const auto same_items = [&current](const OmbraObj& held) {
      return held.is(Kind::Dict) && &std::as_const(held).get<Kind::Dict>() == &std::as_const(current).get<Kind::Dict>();
    };
    if (is_local_assignment(stack_, id)) {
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
  [[gnu::noinline]] std::optional<Status> assign_item_directly(const node::IndexAssignmentExp& n) {
    const auto leaf = [](const EvalNode& node) {
      return node.kind() == NodeKind::OmbraObj || node.kind() == NodeKind::Id;
    };
    if (n.indices.size() != 1 || !leaf(n.indices[0])) return std::nullopt;
    OmbraObj* local = nullptr;
    if (is_local_assignment(stack_, n.id)) {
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
      const Plain plain = fast_binary(*bin);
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
  [[gnu::noinline]] std::optional<Result<OmbraObj>> local_item(const node::FnCall& n) {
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
      if (cache_ == nullptr || columns_ != nullptr || stack_low(stack_floor_)) return std::nullopt;
      const OmbraObj* key = fast_item(*call, 1, holder);
      const OmbraObj* item = key != nullptr ? item_in_place(*collection, *key) : nullptr;
      if (item == nullptr) return std::nullopt;
      return *item;
    } else {
      // An index with a plain value worked out in place (`v[i + 1]`).
      const Plain plain = fast_scalar(arg);
      if (!plain.ok()) return std::nullopt;
      holder.assign(plain);
      index = &holder;
    }
    if (stack_low(stack_floor_)) return Result<OmbraObj>(BrumoErr::EvalErr("Stack overflow reached"));
    if (const OmbraObj* item = item_in_place(*collection, *index)) return *item;
    return apply(core_, stack_, *collection, Args(index, 1), source_pos(*n.f), source_);
  }

  // The item a list or dictionary variable read by one index that has a
  // plain value gives, where it lies; held keeps a global collection
  // meanwhile. nullptr when the call is anything else.
  [[gnu::noinline]] const OmbraObj* fast_item(const node::FnCall& n, int depth, OmbraObj& held) {
    const auto* f_id = n.f->get_if<node::Id>();
    if (f_id == nullptr || n.args.size() != 1 || depth >= kFastDepth || local_special(f_id->name)) return nullptr;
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
      if (const OmbraObj* key = fast_item(*call, depth + 1, key_held)) return item_in_place(*collection, *key);
    }
    const Plain index = fast_scalar(n.args[0], depth + 1);
    return index.ok() ? item_in_place(*collection, OmbraObj::from_plain(index)) : nullptr;
  }

  // Whether fast_call found lately that this call names a global function
  // it cannot work out in place, and the functions are still as they were.
  [[gnu::always_inline]] bool refused(const node::FnCall& n) const {
    return cache_ != nullptr && cache_->refused(&n, *core_);
  }

  // A call of a pure built-in on plain atoms, or a list or dictionary
  // variable read by one index, worked out in place.
  [[gnu::noinline]] Plain fast_call(const node::FnCall& n, int depth) {
    constexpr size_t kMaxArgs = 2;
    const auto* f_id = n.f->get_if<node::Id>();
    const size_t count = n.args.size();
    if (f_id == nullptr || count == 0 || count > kMaxArgs || cache_ == nullptr || columns_ != nullptr ||
        depth >= kFastDepth || stack_low(stack_floor_) || local_special(f_id->name))
      return OmbraObj::no_plain();
    // The callee first, which rules most calls out before any argument:
    // a global function other than a pure built-in at once (a local of
    // that name is left to the ordinary call too). Such a refusal holds
    // while the engine's functions stay as they are, and the same call is
    // tried again by each enclosing fast path and on every pass of a loop.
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
        if (const OmbraObj* key = fast_item(*call, depth + 1, key_held)) return plain_item(*collection, *key);
      }
      const Plain index = fast_scalar(n.args[0], depth + 1);
      return index.ok() ? plain_item(*collection, OmbraObj::from_plain(index)) : index;
    }
    if (count == 1 && n.args[0].kind() == NodeKind::FnCall && !refused(*n.args[0].get_if<node::FnCall>())) {
      // An item of any kind (a text, a list) is handed to the built-in
      // where it lies, as the length of a text is read.
      OmbraObj held;
      if (const OmbraObj* item = fast_item(*n.args[0].get_if<node::FnCall>(), depth + 1, held))
        return call_on_one(callback, *item);
    }
    Plain args[kMaxArgs];
    for (size_t i = 0; i < count; ++i) {
      args[i] = fast_scalar(n.args[i], depth + 1);
      if (!args[i].ok()) return args[i];
    }
    return call_on_plain(callback, args, count);
  }

  // The pure built-in a unary form applies (see atom_calls.h), or nullptr
  // when it applies anything else.
  [[gnu::always_inline]] BuiltInFn unary_callback(const node::UnaryExp& n) {
    const auto* op_id = n.op->get_if<node::Id>();
    if (op_id == nullptr || cache_ == nullptr || columns_ != nullptr || local_special(op_id->name) ||
        find_local(*op_id) != nullptr || cache_->refused(&n, *core_))
      return nullptr;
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
  [[gnu::noinline]] Plain fast_unary(const node::UnaryExp& n, int depth) {
    if (depth >= kFastDepth || stack_low(stack_floor_)) return OmbraObj::no_plain();
    const BuiltInFn callback = unary_callback(n);
    if (callback == nullptr) return OmbraObj::no_plain();
    if (const auto* call = n.exp->get_if<node::FnCall>(); call != nullptr && !refused(*call)) {
      OmbraObj held;
      if (const OmbraObj* item = fast_item(*call, depth + 1, held)) return call_on_one(callback, *item);
    }
    const Plain arg = fast_scalar(*n.exp, depth + 1);
    return arg.ok() ? call_on_plain(callback, &arg, 1) : arg;
  }

  // A pure built-in applied by juxtaposition to an item of a list or
  // dictionary variable, its value of any kind; nothing when the ordinary
  // way is to be taken (which then gives any error with its report).
  [[gnu::noinline]] std::optional<OmbraObj> pure_on_item(const node::UnaryExp& n) {
    BRUMO_DCHECK(n.exp->get_if<node::FnCall>() != nullptr);
    const auto& call = *n.exp->get_if<node::FnCall>();
    if (stack_low(stack_floor_) || refused(call)) return std::nullopt;
    const BuiltInFn callback = unary_callback(n);
    if (callback == nullptr) return std::nullopt;
    OmbraObj held;
    const OmbraObj* item = fast_item(call, 1, held);
    if (item == nullptr || item->is_delayed_arg()) return std::nullopt;
    Result<OmbraObj> value = callback(Args(item, 1));
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  }

  // The scalar operator a name of an operator is, remembered on its node
  // while the engine's functions stay as they were.
  [[gnu::always_inline]] ScalarOp resolved_scalar_op(const node::Id& id) {
    const uint64_t version = core_->fn_version();
    if (const int code = id.resolved_op.code_at(version); code >= 0) return static_cast<ScalarOp>(code);
    return resolve_scalar_op(id, version);
  }

  [[gnu::noinline]] ScalarOp resolve_scalar_op(const node::Id& id, uint64_t version) {
    const ScalarOp op = cache_->scalar_op(*core_, id);
    // Only what held at the version read before the look-up is kept: a
    // change made meanwhile gives a newer version, which misses it.
    id.resolved_op.remember(version, static_cast<uint8_t>(op));
    return op;
  }

  // A scalar operator's value over plain operands when the node names a
  // built-in one, as callee would find it.
  [[gnu::always_inline]] Plain resolved_binary(const EvalNode& op_node, Plain lhs, Plain rhs) {
    const auto* id = op_node.get_if<node::Id>();
    if (!lhs.ok() || !rhs.ok() || id == nullptr || cache_ == nullptr || columns_ != nullptr ||
        local_special(id->name) || find_local(*id) != nullptr)
      return OmbraObj::no_plain();
    return scalar_binary(resolved_scalar_op(*id), lhs, rhs);
  }

  [[gnu::always_inline]] Plain fast_operand(const EvalNode& node) {
    switch (node.kind()) {
      case NodeKind::OmbraObj: return node.get_if<node::Literal>()->value.plain();
      case NodeKind::Id: return fast_read(*node.get_if<node::Id>());
      case NodeKind::BinaryExp: return fast_op(*node.get_if<node::BinaryExp>());
      case NodeKind::FnCall: {
        const node::FnCall& call = *node.get_if<node::FnCall>();
        if (refused(call)) return OmbraObj::no_plain();
        return fast_call(call, 1);
      }
      case NodeKind::UnaryExp: return fast_unary(*node.get_if<node::UnaryExp>(), 1);
      default: return OmbraObj::no_plain();
    }
  }


  // A plain value of a local or a global variable.
  [[gnu::always_inline]] Plain fast_read(const node::Id& id) {
    if (columns_ != nullptr || cache_ == nullptr) return OmbraObj::no_plain();
    if (stack_.current_fn != nullptr || stack_.peer_request) return fast_read_local(id);
    return core_->read_plain_var(cache_->var_slot(&id, id.name));
  }

  [[gnu::always_inline]] Plain fast_read_local(const node::Id& id) {
    if (local_special(id.name)) return OmbraObj::no_plain();
    const OmbraObj* local = stack_.vars.find(id.local, id.name);
    if (local == nullptr) return core_->read_plain_var(cache_->var_slot(&id, id.name));
    return local->plain();
  }

  // A condition's truth, its value worked out in place when it can be.
  [[gnu::always_inline]] Result<bool> condition(const EvalNode& node) {
    if (const Plain value = fast_scalar(node); value.ok()) {
      if (value.kind == Kind::Boolean) return value.word != 0;
      return OmbraObj::from_plain(value).to_bool();
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(node));
    return condition_holds(value);
  }

  // Statements of a branch or loop body; a Return value stops them and is
  // handed up, otherwise Null.
  Result<OmbraObj> run_block(const NodeList& nodes, size_t first = 0) {
    for (size_t i = first; i < nodes.size(); ++i) {
      const EvalNode& statement = nodes[i];
      if (fast_assignment(statement)) continue;
      if (const auto* assignment = statement.get_if<node::AssignmentExp>()) {
        BRUMO_ASSIGN_OR_RETURN(OmbraObj v, assign_statement(*assignment));
        if (v.is(Kind::Return)) return v;
        continue;
      }
      BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(statement));
      if (v.is(Kind::Return)) return v;
    }
    return OmbraObj::null();
  }

  // Compiles the loop (twice at most: a first pass may create its
  // variables) and runs it; true when the loop has ended. Otherwise the
  // ordinary passes carry on, at body statement resume_at when the
  // compiled form stopped inside a pass whose condition held. A compiled
  // form that stopped is not used again.
  bool run_compiled(const node::While& n, int& attempts, bool& may_compile, int& resume_at) {
    ScalarLoop::Refusal refusal = ScalarLoop::Refusal::Shape;
    auto loop = ScalarLoop::compile(
        n, *core_,
        [this](const node::Id& id) {
          // A peer's request names its connection "this.h" at top level too.
          if (local_special(id.name)) return ScalarOp::None;
          return cache_->scalar_op(*core_, id);
        },
        [this](const node::Id& id) {
          if (local_special(id.name)) return false;
          OmbraObj holder;
          ScalarOp scalar = ScalarOp::None;
          const OmbraObj* f = cache_->find(*core_, id, holder, scalar);
          const FuncRef* fn = f == nullptr ? nullptr : f->get_if<Kind::Fn>();
          return fn != nullptr && ops::is_concat_builtin(**fn);
        },
        refusal);
    if (!loop) {
      if (refusal == ScalarLoop::Refusal::Shape || ++attempts >= 2) may_compile = false;
      return false;
    }
    may_compile = false;
    return loop->run(*core_, resume_at);
  }

  // An assignment of a plain value worked out in place, for statements
  // whose value is not wanted; false when it takes the ordinary way.
  [[gnu::always_inline]] bool fast_assignment(const EvalNode& statement) {
    const auto* n = statement.get_if<node::AssignmentExp>();
    if (n == nullptr) return false;
    const Plain plain = fast_scalar(*n->exp);
    if (!plain.ok()) return false;
    store_plain(n->local, n->id, plain);
    return true;
  }

  // `x: x ++ y` as a statement, growing x's own list or series where it
  // lies when no one else shares it (see concat_in_place.h), so that a
  // loop of appends stays linear. Nothing, with nothing done, when the
  // statement has another shape; else how the statement ended.
  std::optional<Status> append_in_place(const node::AssignmentExp& n) {
    const auto* bin = n.exp->get_if<node::BinaryExp>();
    if (bin == nullptr || columns_ != nullptr || cache_ == nullptr) return std::nullopt;
    const auto* target = bin->lhs->get_if<node::Id>();
    const auto* op = bin->op->get_if<node::Id>();
    if (target == nullptr || op == nullptr || target->name != n.id || local_special(n.id)) return std::nullopt;
    if (local_special(op->name) || find_local(*op) != nullptr) return std::nullopt;
    OmbraObj holder;
    ScalarOp scalar = ScalarOp::None;
    const OmbraObj* f = cache_->find(*core_, *op, holder, scalar);
    const FuncRef* fn = f == nullptr ? nullptr : f->get_if<Kind::Fn>();
    if (fn == nullptr || !ops::is_concat_builtin(**fn)) return std::nullopt;
    const bool local = is_local_assignment(stack_, n.id);
    if (!local && find_local(*target) != nullptr) return std::nullopt;
    const auto local_value = [&]() -> OmbraObj* {
      OmbraObj* value = stack_.vars.find(target->local, target->name);
      return value != nullptr && value == stack_.vars.find(n.local, n.id) ? value : nullptr;
    };
    // An atom worked out without effects: working it out again on the
    // ordinary way repeats nothing.
    if (const Plain atom = fast_scalar(*bin->rhs); atom.ok()) {
      if (local) {
        if (OmbraObj* value = local_value(); value != nullptr && ops::concat_atom_in_place(*value, atom)) return Status();
      } else if (core_->change_var(n.id, cache_->var_slot(&n.id, n.id),
                                   [atom](OmbraObj& held) { return ops::concat_atom_in_place(held, atom); })) {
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

  static bool same_items(const OmbraObj& a, const OmbraObj& b) {
    return a.is(Kind::MixedList) && b.is(Kind::MixedList) &&
           &std::as_const(a).get<Kind::MixedList>() == &std::as_const(b).get<Kind::MixedList>();
  }

  // An assignment statement whose value is not wanted: the value moves
  // into its variable instead of being shared with a copy that is then
  // dropped. A Return value is handed back, as the statement's value.
  [[gnu::noinline]] Result<OmbraObj> assign_statement(const node::AssignmentExp& n) {
    if (std::optional<Status> appended = append_in_place(n)) {
      BRUMO_TRY(*appended);
      return OmbraObj::null();
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
    if (value.is(Kind::Return)) {
      store(n.local, n.id, value);
      return value;
    }
    store(n.local, n.id, std::move(value));
    return OmbraObj::null();
  }

  Result<frame::Series> column_item(const EvalNode& item, size_t i) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(item));
    if (auto* s = v.get_if<Kind::Series>()) return std::move(*s);
    return column_item_err(i, BrumoErr::MismatchedTypeErr("series", type_name(v)));
  }

  // One matrix column per frame column, one row per element position;
  // nulls read as NaN.
  static Result<OmbraObj> to_matrix(const frame::DataFrame& df) {
    BRUMO_TRY(frame::ensure_compute());
    Matrix m;
    m.rows = static_cast<size_t>(df.height());
    m.cols = static_cast<size_t>(df.width());
    m.data.assign(m.rows * m.cols, 0.0);
    for (size_t c = 0; c < m.cols; ++c) {
      auto cast = arrow::compute::Cast(arrow::Datum(df.column(static_cast<int>(c)).data()), arrow::float64());
      if (!cast.ok()) return engine_err(cast.status().ToString());
      size_t r = 0;
      for (const auto& chunk : cast->chunked_array()->chunks()) {
        const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
        for (int64_t k = 0; k < doubles.length() && r < m.rows; ++k, ++r)
          m.at(r, c) = doubles.IsNull(k) ? std::numeric_limits<double>::quiet_NaN() : doubles.Value(k);
      }
    }
    return OmbraObj::matrix(std::move(m));
  }

  const std::shared_ptr<HostCore>& core_;
  Stack& stack_;
  std::string_view source_;
  QueryColumns columns_;
  uintptr_t stack_floor_;
  // The outermost evaluation's cache, which outlives this evaluator; read
  // once here, as a thread-local costs a call on every use.
  FnCache* cache_;
  const CancelFlag* cancel_;
};

}  // namespace

Result<OmbraObj> eval_node(const std::shared_ptr<HostCore>& core, Stack& stack, const EvalNode& node,
                           std::string_view source, QueryColumns columns) {
  FnCacheScope cache;
  return NodeEval(core, stack, source, columns).eval(node);
}

Result<OmbraObj> eval_body(const std::shared_ptr<HostCore>& core, Stack& stack, const NodeList& nodes,
                           std::string_view source) {
  FnCacheScope cache;
  return NodeEval(core, stack, source, nullptr).call_body(nodes);
}

}  // namespace brumo
