// The tree walk: one function per node kind, and the steps they share
// (callees, operands, stores, blocks of statements).
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cstdio>
#include <limits>

#include "builtins/operators/index_builtin.h"
#include "eval/compiled_run.h"
#include "eval/query_entry.h"
#include "eval/value_services.h"
#include "eval/walk/node_eval.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"

namespace brumo {

using Plain = OmbraObj::Plain;
namespace {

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

// The user function a call runs straight into its body: one given all
// its arguments, none left open, so that the general application would
// bind them as they are.
const Func* direct_user_fn(const OmbraObj& f, const OmbraObj* args, size_t count) {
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

// One matrix column per frame column, one row per element position;
// nulls read as NaN.
Result<OmbraObj> to_matrix(const frame::DataFrame& df) {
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

}  // namespace

Result<OmbraObj> NodeEval::eval(const EvalNode& node) {
  if (stack_exhausted()) return stack_overflow_err();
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

// A function body's statements: a Return's value, else the last one's.
Result<OmbraObj> NodeEval::eval_body(const NodeList& nodes) {
  if (cancel_requested(cancel_)) return cancelled_err();
  OmbraObj last;
  for (const auto& statement : nodes) {
    BRUMO_ASSIGN_OR_RETURN(last, eval(statement));
    if (last.is(Kind::Return)) return *last.get<Kind::Return>();
  }
  return last;
}

Result<OmbraObj> NodeEval::operator()(const node::ShortCircuit& n) {
  return BrumoErr::NotYetImplemented("short circuit '" + n.op + "'");
}

Result<OmbraObj> NodeEval::operator()(const node::UnaryExp& n) {
  if (n.exp->kind() == NodeKind::FnCall)
    if (std::optional<OmbraObj> value = pure_on_item(n)) return std::move(*value);
  OmbraObj holder;
  BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee(*n.op, holder));
  BRUMO_ASSIGN_OR_RETURN(OmbraObj operand, eval(*n.exp));
  return apply(core_, stack_, *op, Args(&operand, 1), source_pos(*n.op), source_);
}

Result<OmbraObj> NodeEval::operator()(const node::BinaryExp& n) {
  if (const Plain value = plain_binary(n); value.ok()) return OmbraObj::from_plain(value);
  if (takes_sort(n)) return take_of_sort(n);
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
Result<OmbraObj> NodeEval::eval_chain(const node::BinaryExp& top) {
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
        if (const Plain value = plain_binary(*inner); value.ok()) {
          values.push_back(OmbraObj::from_plain(value));
          expr_depths.push_back(0);
        } else if (takes_sort(*inner)) {
          BRUMO_ASSIGN_OR_RETURN(OmbraObj taken, take_of_sort(*inner));
          values.push_back(std::move(taken));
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

Result<OmbraObj> NodeEval::operator()(const node::AssignmentExp& n) {
  if (const Plain plain = plain_value(*n.exp); plain.ok()) {
    store_plain(n.local, n.id, plain);
    return OmbraObj::from_plain(plain);
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
  store(n.local, n.id, value);
  return value;
}

Result<OmbraObj> NodeEval::operator()(const node::IndexAssignmentExp& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::Id& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::FnCall& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::If& n) {
  BRUMO_ASSIGN_OR_RETURN(bool holds, condition(*n.cond));
  if (holds) return run_block(n.nodes);
  BRUMO_ASSIGN_OR_RETURN(OmbraObj other, eval(*n.else_nodes));
  return other.is(Kind::Return) ? other : OmbraObj::null();
}

Result<OmbraObj> NodeEval::operator()(const node::While& n) {
  // Outside functions and queries, a loop of scalar arithmetic over
  // globals runs compiled, handing back to the passes below whenever
  // something leaves its reach (and is then not tried again).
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

Result<OmbraObj> NodeEval::operator()(const node::IfElse& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::Try& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::Return& n) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
  return OmbraObj::ret(std::move(value));
}

Result<OmbraObj> NodeEval::operator()(const node::Raise& n) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
  return BrumoErr::RaiseErr(display_text(value));
}

Result<OmbraObj> NodeEval::operator()(const node::DataFrame& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::Matrix& n) {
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

Result<OmbraObj> NodeEval::operator()(const node::Dict& n) {
  Dict dict;
  const size_t count = std::min(n.keys.size(), n.values.size());
  for (size_t i = 0; i < count; ++i) {
    BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(n.values[i]));
    dict.insert(n.keys[i], std::move(v));
  }
  return OmbraObj::dict(std::move(dict));
}

Result<OmbraObj> NodeEval::operator()(const node::List& n) {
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
  return list_literal_value(std::move(items));
}

Result<OmbraObj> NodeEval::operator()(const node::ColExp& n) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(*n.exp));
  if (value.is(Kind::Expr) || columns_ != nullptr) {
    BRUMO_ASSIGN_OR_RETURN(frame::Expr e, value_to_lit_expr(value));
    return OmbraObj::expr(e.alias(n.name));
  }
  BRUMO_ASSIGN_OR_RETURN(frame::Series s, value_to_series(value));
  return OmbraObj::series(s.rename(n.name));
}

Result<OmbraObj> NodeEval::operator()(const node::Query& n) {
  if (std::optional<Result<OmbraObj>> sorted = query_of_sort(n)) return std::move(*sorted);
  if (std::optional<Result<OmbraObj>> joined = query_of_semi_join(n)) return std::move(*joined);
  BRUMO_ASSIGN_OR_RETURN(OmbraObj from, eval(*n.from_exp));
  return evaluate_query(core_, stack_, n, from, source_);
}

// Calls fn with its arguments (moved into its frame) as apply would: a
// frame one deeper, the body run, a failure reported at the callee.
Result<OmbraObj> NodeEval::call_direct(const Func& fn, std::span<OmbraObj> args, const EvalNode& callee_node) {
  auto result = run_user(fn, args);
  if (result.ok()) return result;
  const std::optional<SourcePos> pos = source_pos(callee_node);
  if (!pos) return result;
  return located_err(core_, stack_, result.error(), *pos, source_);
}

Result<OmbraObj> NodeEval::run_user(const Func& fn, std::span<OmbraObj> args) {
  if (stack_.depth + 1 > kMaxCallDepth) return stack_overflow_err();
  Stack frame = Stack::for_call(stack_);
  const LocalLayout& layout = *fn.locals;
  frame.vars.use_layout(&layout, compiled_registers(fn));
  frame.current_fn = &fn;
  for (size_t i = 0; i < args.size(); ++i) frame.vars.assign_slot(layout.param_slots[i], std::move(args[i]));
  return NodeEval(*this, frame, fn.fn_body).call_body(fn.body());
}

// The value a call applies: a global function straight from the
// evaluation's cache when the node names one (resolved in the same order
// as any other name), else the node evaluated into holder.
// scalar, when given, tells which scalar operator a cached callee is.
Result<const OmbraObj*> NodeEval::callee(const EvalNode& node, OmbraObj& holder, ScalarOp* scalar) {
  return callee_inline(node, holder, scalar);
}

// callee, inline where a call's own callee is found.
inline Result<const OmbraObj*> NodeEval::callee_inline(const EvalNode& node, OmbraObj& holder,
                                                             ScalarOp* scalar) {
  const auto* id = node.get_if<node::Id>();
  FnCache* cache = cache_;
  if (id == nullptr || !names_cached_global(*id)) {
    BRUMO_ASSIGN_OR_RETURN(holder, eval(node));
    return &holder;
  }
  if (stack_exhausted()) return stack_overflow_err();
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
Result<const OmbraObj*> NodeEval::operand(const EvalNode& node, OmbraObj& holder) {
  if (const auto* lit = node.get_if<node::Literal>()) {
    if (stack_exhausted()) return stack_overflow_err();
    return &lit->value;
  }
  // A name found among the locals or the globals is copied straight in;
  // the rest (query columns, the frame's own names, tables, unknown
  // names) takes the ordinary way.
  // An operator tree of plain values is worked out in place.
  if (const auto* bin = node.get_if<node::BinaryExp>()) {
    if (const Plain value = plain_binary(*bin); value.ok()) {
      holder.assign(value);
      return &holder;
    }
  }
  if (const auto* id = node.get_if<node::Id>(); id && columns_ == nullptr && !local_special(id->name)) {
    if (stack_exhausted()) return stack_overflow_err();
    if (const OmbraObj* local = find_local(*id)) {
      holder = *local;
      return &holder;
    }
    if (read_global(*id, holder)) return &holder;
  }
  BRUMO_ASSIGN_OR_RETURN(holder, eval(node));
  return &holder;
}

void NodeEval::store(node::LocalSlot local, const std::string& id, OmbraObj value) {
  if (assigns_local(id)) {
    stack_.vars.assign(local, id, std::move(value));
  } else if (FnCache* cache = cache_) {
    core_->set_var(id, std::move(value), cache->var_slot(&id, id));
  } else {
    core_->set_var(id, std::move(value));
  }
}

// store for a plain value: a global's plain value is overwritten in
// place without the general work when it can be.
inline void NodeEval::store_plain(node::LocalSlot local, const std::string& id, Plain value) {
  if (!assigns_local(id)) {
    if (FnCache* cache = cache_) {
      HostCore::VarSlot& slot = cache->var_slot(&id, id);
      if (core_->write_plain_var(slot, value)) return;
      core_->set_var(id, OmbraObj::from_plain(value), slot);
      return;
    }
  } else if (stack_.vars.has_slot(local)) {
    stack_.vars.values()[local.index].assign(value);
    stack_.vars.set_flags()[local.index] = 1;
    return;
  }
  store(local, id, OmbraObj::from_plain(value));
}

// A global variable's value copied into out, remembering its place for
// the node's next read; false when there is no such variable.
bool NodeEval::read_global(const node::Id& id, OmbraObj& out) {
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

// A scalar operator's value over plain operands when the node names a
// built-in one, as callee would find it.
inline Plain NodeEval::resolved_binary(const EvalNode& op_node, Plain lhs, Plain rhs) {
  const auto* id = op_node.get_if<node::Id>();
  if (!lhs.ok() || !rhs.ok() || id == nullptr || !names_cached_global(*id)) return OmbraObj::no_plain();
  return scalar_binary(resolved_scalar_op(*id), lhs, rhs);
}

// A condition's truth, its value worked out in place when it can be.
inline Result<bool> NodeEval::condition(const EvalNode& node) {
  if (const Plain value = plain_value(node); value.ok()) {
    if (value.kind == Kind::Boolean) return value.word != 0;
    return OmbraObj::from_plain(value).to_bool();
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval(node));
  return condition_holds(value);
}

// Statements of a branch or loop body; a Return value stops them and is
// handed up, otherwise Null.
Result<OmbraObj> NodeEval::run_block(const NodeList& nodes, size_t first) {
  for (size_t i = first; i < nodes.size(); ++i) {
    const EvalNode& statement = nodes[i];
    if (assign_plain(statement)) continue;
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

// An assignment of a plain value worked out in place, for statements
// whose value is not wanted; false when it takes the ordinary way.
inline bool NodeEval::assign_plain(const EvalNode& statement) {
  const auto* n = statement.get_if<node::AssignmentExp>();
  if (n == nullptr) return false;
  const Plain plain = plain_value(*n->exp);
  if (!plain.ok()) return false;
  store_plain(n->local, n->id, plain);
  return true;
}

// An assignment statement whose value is not wanted: the value moves
// into its variable instead of being shared with a copy that is then
// dropped. A Return value is handed back, as the statement's value.
Result<OmbraObj> NodeEval::assign_statement(const node::AssignmentExp& n) {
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

Result<frame::Series> NodeEval::column_item(const EvalNode& item, size_t i) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj v, eval(item));
  if (auto* s = v.get_if<Kind::Series>()) return std::move(*s);
  return column_item_err(i, BrumoErr::MismatchedTypeErr("series", type_name(v)));
}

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
