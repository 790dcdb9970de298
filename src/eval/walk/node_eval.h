// The tree walker: an evaluation of nodes on one thread, in one frame.
// Its parts live by idea: the walk over node kinds (tree_walk.cpp), the
// plain values worked out in place (plain_values.cpp), changes made where
// a value lies (in_place.cpp) and the hand-overs to compiled runs
// (compiled_bridges.cpp). What more than one of them calls on every node
// is defined here, where each can inline it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/host_core.h"
#include "eval/cancel_flag.h"
#include "eval/evaluator.h"
#include "eval/stack_guard.h"
#include "eval/walk/fn_cache.h"
#include "syntax/ast_node.h"

namespace brumo {

class NodeEval {
 public:
  using Plain = OmbraObj::Plain;

  NodeEval(const std::shared_ptr<HostCore>& core, Stack& stack, std::string_view source, QueryColumns columns)
      : core_(core),
        stack_(stack),
        source_(source),
        columns_(columns),
        stack_floor_(thread_stack_floor()),
        cache_(FnCache::current()),
        cancel_(current_cancel_flag()) {}

  // --- The walk (tree_walk.cpp) ---

  Result<OmbraObj> eval(const EvalNode& node);

  // A function body's statements: a Return's value, else the last one's.
  Result<OmbraObj> eval_body(const NodeList& nodes);

  Result<OmbraObj> operator()(const node::Literal& n) { return n.value; }
  Result<OmbraObj> operator()(const node::ShortCircuit& n);
  Result<OmbraObj> operator()(const node::UnaryExp& n);
  Result<OmbraObj> operator()(const node::BinaryExp& n);
  Result<OmbraObj> operator()(const node::AssignmentExp& n);
  Result<OmbraObj> operator()(const node::IndexAssignmentExp& n);
  Result<OmbraObj> operator()(const node::Id& n);
  Result<OmbraObj> operator()(const node::FnCall& n);
  Result<OmbraObj> operator()(const node::If& n);
  Result<OmbraObj> operator()(const node::While& n);
  Result<OmbraObj> operator()(const node::IfElse& n);
  Result<OmbraObj> operator()(const node::Try& n);
  Result<OmbraObj> operator()(const node::Return& n);
  Result<OmbraObj> operator()(const node::Raise& n);
  Result<OmbraObj> operator()(const node::DataFrame& n);
  Result<OmbraObj> operator()(const node::Matrix& n);
  Result<OmbraObj> operator()(const node::Dict& n);
  Result<OmbraObj> operator()(const node::List& n);
  Result<OmbraObj> operator()(const node::ColExp& n);
  Result<OmbraObj> operator()(const node::Query& n);
  Result<OmbraObj> operator()(const node::DelayedArg&) { return OmbraObj::delayed_arg(); }

  // --- Compiled runs (compiled_bridges.cpp) ---

  // A called function's body in its frame, its parameters bound: run
  // compiled when it has a compiled form and the frame its registers,
  // else on the tree walker.
  Result<OmbraObj> call_body(const NodeList& nodes);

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

  // --- Names and the stack, used throughout ---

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

  // Whether a name is one of the engine's globals as the evaluation's
  // cache holds them: outside a query, and neither one of the frame's own
  // names nor a local of the running function.
  [[gnu::always_inline]] bool names_cached_global(const node::Id& id) const {
    return cache_ != nullptr && columns_ == nullptr && !local_special(id.name) && find_local(id) == nullptr;
  }

  // Whether an assignment to id stores a local: inside a function, unless
  // the name is a dotted global.
  [[gnu::always_inline]] bool assigns_local(const std::string& id) const {
    return stack_.current_fn != nullptr && (id.empty() || id[0] != '.');
  }

  // Whether the walk has come down to the stack's reserve: the ordinary
  // way then stops with stack_overflow_err(), a plain value gives up.
  [[gnu::always_inline]] bool stack_exhausted() const { return stack_low(stack_floor_); }

  // Whether plain_call found lately that this call names a global function
  // it cannot work out in place, and the functions are still as they were.
  [[gnu::always_inline]] bool refused(const node::FnCall& n) const {
    return cache_ != nullptr && cache_->refused(&n, *core_);
  }

  // --- The walk's own steps (tree_walk.cpp) ---

  [[gnu::noinline]] Result<OmbraObj> eval_chain(const node::BinaryExp& top);
  [[gnu::noinline]] Result<OmbraObj> call_direct(const Func& fn, std::span<OmbraObj> args,
                                                 const EvalNode& callee_node);
  Result<OmbraObj> run_user(const Func& fn, std::span<OmbraObj> args);
  [[gnu::noinline]] Result<const OmbraObj*> callee(const EvalNode& node, OmbraObj& holder,
                                                   ScalarOp* scalar = nullptr);
  [[gnu::always_inline]] inline Result<const OmbraObj*> callee_inline(const EvalNode& node, OmbraObj& holder, ScalarOp* scalar);
  Result<const OmbraObj*> operand(const EvalNode& node, OmbraObj& holder);
  void store(node::LocalSlot local, const std::string& id, OmbraObj value);
  [[gnu::always_inline]] inline void store_plain(node::LocalSlot local, const std::string& id, Plain value);
  bool read_global(const node::Id& id, OmbraObj& out);
  [[gnu::always_inline]] inline Plain resolved_binary(const EvalNode& op_node, Plain lhs, Plain rhs);
  [[gnu::always_inline]] inline Result<bool> condition(const EvalNode& node);
  Result<OmbraObj> run_block(const NodeList& nodes, size_t first = 0);
  [[gnu::always_inline]] inline bool assign_plain(const EvalNode& statement);
  [[gnu::noinline]] Result<OmbraObj> assign_statement(const node::AssignmentExp& n);
  Result<frame::Series> column_item(const EvalNode& item, size_t i);

  // --- Plain values worked out in place (plain_values.cpp) ---

  // The value of a literal, of a variable holding a plain value, or of a
  // scalar operator over such, worked out in place. No plain value when
  // the ordinary way must be taken, which then evaluates the node afresh:
  // nothing done here has an effect to repeat.
  // Deeper operator nesting than this takes the ordinary way, which
  // follows long chains in a loop.
  static constexpr int kPlainDepth = 48;

  [[gnu::always_inline]] Plain plain_value(const EvalNode& node, int depth = 0) {
    switch (node.kind()) {
      case NodeKind::OmbraObj: return node.get_if<node::Literal>()->value.plain();
      case NodeKind::Id: return plain_read(*node.get_if<node::Id>());
      case NodeKind::BinaryExp: return plain_binary(*node.get_if<node::BinaryExp>(), depth);
      case NodeKind::FnCall: {
        const node::FnCall& call = *node.get_if<node::FnCall>();
        if (refused(call)) return OmbraObj::no_plain();
        return plain_call(call, depth);
      }
      case NodeKind::UnaryExp: return plain_unary(*node.get_if<node::UnaryExp>(), depth);
      default: return OmbraObj::no_plain();
    }
  }

  // Only a tree of named operators over literals and names can have a
  // plain value; its height tells that without walking it.
  [[gnu::always_inline]] Plain plain_binary(const node::BinaryExp& n, int depth = 0) {
    if (n.scalar_height == 0 || depth + n.scalar_height > kPlainDepth) return OmbraObj::no_plain();
    return plain_operator_tree(n, depth);
  }

  // The checks that hold for the whole tree are made once, at its top: its
  // height keeps the walk below within the stack's reserve.
  [[gnu::always_inline]] Plain plain_operator_tree(const node::BinaryExp& n, int depth) {
    if (cache_ == nullptr || columns_ != nullptr || depth >= kPlainDepth || stack_exhausted())
      return OmbraObj::no_plain();
    return plain_operator(n);
  }

  // A plain value of a local or a global variable.
  [[gnu::always_inline]] Plain plain_read(const node::Id& id) {
    if (columns_ != nullptr || cache_ == nullptr) return OmbraObj::no_plain();
    if (stack_.current_fn != nullptr || stack_.peer_request) return plain_read_local(id);
    return core_->read_plain_var(cache_->var_slot(&id, id.name));
  }

  [[gnu::always_inline]] Plain plain_read_local(const node::Id& id) {
    if (local_special(id.name)) return OmbraObj::no_plain();
    const OmbraObj* local = stack_.vars.find(id.local, id.name);
    if (local == nullptr) return core_->read_plain_var(cache_->var_slot(&id, id.name));
    return local->plain();
  }

  // The scalar operator a name of an operator is, remembered on its node
  // while the engine's functions stay as they were.
  [[gnu::always_inline]] ScalarOp resolved_scalar_op(const node::Id& id) {
    const uint64_t version = core_->fn_version();
    if (const int code = id.resolved_op.code_at(version); code >= 0) return static_cast<ScalarOp>(code);
    return resolve_scalar_op(id, version);
  }

  Plain plain_operator(const node::BinaryExp& n);
  [[gnu::always_inline]] inline Plain plain_operand(const EvalNode& node);
  [[gnu::noinline]] Plain plain_pure_binary(const node::BinaryExp& n, const node::Id& op_id);
  [[gnu::noinline]] Plain pure_binary(const node::Id& op_id, Plain lhs, Plain rhs);
  [[gnu::noinline]] Plain plain_call(const node::FnCall& n, int depth);
  [[gnu::always_inline]] inline BuiltInFn unary_callback(const node::UnaryExp& n);
  [[gnu::noinline]] Plain plain_unary(const node::UnaryExp& n, int depth);
  [[gnu::noinline]] std::optional<OmbraObj> pure_on_item(const node::UnaryExp& n);
  [[gnu::noinline]] ScalarOp resolve_scalar_op(const node::Id& id, uint64_t version);

  // --- Changes and reads where a value lies (in_place.cpp) ---

  std::optional<Status> assign_in_place(node::LocalSlot slot, const std::string& id, OmbraObj& current,
                                        OmbraObj& value, std::span<const OmbraObj> indices);
  [[gnu::noinline]] std::optional<Status> assign_item_directly(const node::IndexAssignmentExp& n);
  [[gnu::noinline]] std::optional<Result<OmbraObj>> local_item(const node::FnCall& n);
  [[gnu::noinline]] const OmbraObj* indexed_item(const node::FnCall& n, int depth, OmbraObj& held);
  std::optional<Status> append_in_place(const node::AssignmentExp& n);

  // --- Takes of sorts (sorted_take.cpp) ---

  // A sort's function and arguments as a call of it evaluates them, and
  // the node its errors are reported at.
  struct SortCall {
    OmbraObj fn;
    OmbraObj args[2];
    const EvalNode* at = nullptr;
    // The built-in's direction, if fn is xasc or xdesc.
    std::optional<bool> descending() const;
  };
  // Whether n is `count # s` for s a call of a function named xasc or xdesc.
  [[gnu::always_inline]] static bool takes_sort(const node::BinaryExp& n) {
    return n.rhs->kind() != NodeKind::OmbraObj && takes_sort_call(n);
  }
  static bool takes_sort_call(const node::BinaryExp& n);
  // Such a take, the sort and the take found as one where they are the
  // built-ins.
  [[gnu::noinline]] Result<OmbraObj> take_of_sort(const node::BinaryExp& n);
  // Such a take of a plain select (`n # xasc[k; select a, k from t where
  // c]`), the select planned with a limit over the sorted source where it
  // keeps the same rows; nothing, with nothing evaluated, when the sort
  // or the take is not the built-in.
  std::optional<Result<OmbraObj>> take_of_sorted_select(const node::BinaryExp& n, const OmbraObj& count);
  // A select with a limit from such a sort, reading the source sorted by
  // its plan; nothing for other queries.
  [[gnu::noinline]] std::optional<Result<OmbraObj>> query_of_sort(const node::Query& n);
  Result<SortCall> eval_sort_call(const EvalNode& node);

  // --- Selects from semi and anti joins (semi_join_query.cpp) ---

  // A select from a call of the built-in semi or anti on two tables,
  // joining only the columns the select reads; nothing for other queries.
  [[gnu::noinline]] std::optional<Result<OmbraObj>> query_of_semi_join(const node::Query& n);

  // --- Compiled runs (compiled_bridges.cpp) ---

  bool run_compiled(const node::While& n, int& attempts, bool& may_compile, int& resume_at);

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

}  // namespace brumo
