#include "eval/scalar_loop.h"

#include "builtins/operators/concat_in_place.h"
#include "builtins/operators/index_builtin.h"
#include "eval/atom_calls.h"
#include "eval/cancel_flag.h"

namespace brumo {

using Plain = OmbraObj::Plain;

std::optional<ScalarLoop> ScalarLoop::compile(const node::While& loop, HostCore& core, const OpResolver& resolve,
                                               const JoinTest& is_join, Refusal& refusal) {
  ScalarLoop out;
  // Taken before any operator is resolved, so that a change made while
  // compiling shows on the first pass.
  out.fn_version_ = core.fn_version();
  if (!out.compile_expr(*loop.cond, core, resolve, out.condition_, 0, refusal)) return std::nullopt;
  for (const auto& statement : loop.nodes) {
    if (const auto* item = statement.get_if<node::IndexAssignmentExp>()) {
      if (!out.item_assignment(*item, core, resolve, refusal)) return std::nullopt;
      continue;
    }
    const auto* assignment = statement.get_if<node::AssignmentExp>();
    if (assignment == nullptr) {
      refusal = Refusal::Shape;
      return std::nullopt;
    }
    Assignment step;
    const auto* join = assignment->exp->get_if<node::BinaryExp>();
    const auto* target = join != nullptr ? join->lhs->get_if<node::Id>() : nullptr;
    const auto* op = join != nullptr ? join->op->get_if<node::Id>() : nullptr;
    step.append = target != nullptr && op != nullptr && target->name == assignment->id && is_join(*op);
    const EvalNode& value = step.append ? *join->rhs : *assignment->exp;
    if (!out.compile_expr(value, core, resolve, step.value, 0, refusal)) return std::nullopt;
    auto var = out.variable(assignment->id, core, refusal, step.append);
    if (!var) return std::nullopt;
    step.var = *var;
    out.body_.push_back(std::move(step));
  }
  return out;
}

bool ScalarLoop::item_assignment(const node::IndexAssignmentExp& n, HostCore& core, const OpResolver& resolve,
                                 Refusal& refusal) {
  refusal = Refusal::Shape;
  if (n.indices.size() != 1) return false;
  const auto* key = n.indices[0].get_if<node::Literal>();
  if (key == nullptr || !(key->value.is(Kind::Symbol) || key->value.is(Kind::String))) return false;
  Assignment step;
  step.key = &key->value;
  if (!compile_expr(*n.exp, core, resolve, step.value, 0, refusal)) return false;
  auto var = variable(n.id, core, refusal, true);
  if (!var) return false;
  step.var = *var;
  body_.push_back(std::move(step));
  return true;
}

std::optional<uint32_t> ScalarLoop::compile_expr(const EvalNode& node, HostCore& core, const OpResolver& resolve,
                                                 Program& out, size_t depth, Refusal& refusal) {
  refusal = Refusal::Shape;
  if (depth > kMaxDepth) return std::nullopt;
  Step step{Step::Code::Literal, ScalarOp::None, 0, 0, 0, OmbraObj::no_plain()};
  if (const auto* literal = node.get_if<node::Literal>()) {
    step.value = literal->value.plain();
    if (!step.value.ok()) return std::nullopt;
  } else if (const auto* id = node.get_if<node::Id>()) {
    auto var = variable(id->name, core, refusal);
    if (!var) return std::nullopt;
    step.code = Step::Code::Variable;
    step.var = *var;
  } else if (const auto* call = node.get_if<node::FnCall>()) {
    // `d[`k]` of a variable, by a key written out.
    const auto* target = call->f->get_if<node::Id>();
    const auto* key = call->args.size() == 1 ? call->args[0].get_if<node::Literal>() : nullptr;
    if (target == nullptr || key == nullptr || !(key->value.is(Kind::Symbol) || key->value.is(Kind::String)))
      return std::nullopt;
    auto var = variable(target->name, core, refusal, true);
    if (!var) return std::nullopt;
    step.code = Step::Code::Item;
    step.var = *var;
    step.key = &key->value;
  } else {
    const auto* binary = node.get_if<node::BinaryExp>();
    const auto* op_id = binary ? binary->op->get_if<node::Id>() : nullptr;
    if (op_id == nullptr) return std::nullopt;
    step.code = Step::Code::Binary;
    step.op = resolve(*op_id);
    if (step.op == ScalarOp::None) return std::nullopt;
    auto lhs = compile_expr(*binary->lhs, core, resolve, out, depth + 1, refusal);
    if (!lhs) return std::nullopt;
    auto rhs = compile_expr(*binary->rhs, core, resolve, out, depth + 1, refusal);
    if (!rhs) return std::nullopt;
    step.lhs = *lhs;
    step.rhs = *rhs;
  }
  out.push_back(step);
  return static_cast<uint32_t>(out.size() - 1);
}

std::optional<uint32_t> ScalarLoop::variable(const std::string& name, HostCore& core, Refusal& refusal,
                                             bool any_value) {
  for (uint32_t i = 0; i < variables_.size(); ++i)
    if (*variables_[i].name == name) return i;
  Variable v{&name, {}};
  OmbraObj value;
  if (!core.read_var(name, value, v.slot) || (!any_value && !value.plain().ok())) {
    refusal = Refusal::NotYet;
    return std::nullopt;
  }
  variables_.push_back(v);
  return static_cast<uint32_t>(variables_.size() - 1);
}

// The locked way, which also finds the name's place afresh.
OmbraObj::Plain ScalarLoop::read_locked(Variable& v, HostCore& core) {
  OmbraObj value;
  if (!core.read_var(*v.name, value, v.slot)) return OmbraObj::no_plain();
  return value.plain();
}

// The value is read whole (its items shared, not copied) and let go at
// once, so that a change made where it lies later in the pass finds it
// held by the variable alone.
OmbraObj::Plain ScalarLoop::read_item(const Step& step, HostCore& core) {
  Variable& v = variables_[step.var];
  OmbraObj value;
  if (!core.read_var(*v.name, value, v.slot)) return OmbraObj::no_plain();
  const OmbraObj* item = value.is(Kind::Dict) ? item_in_place(value, *step.key) : nullptr;
  return item != nullptr ? item->plain() : OmbraObj::no_plain();
}

// Operands are evaluated left before right, as the ordinary evaluator
// does; nothing here has an effect, so the order shows only in which
// failure stops the pass. Literal and variable operands are read in place
// rather than through another call.
OmbraObj::Plain ScalarLoop::evaluate(const Program& program, uint32_t index, HostCore& core) {
  const Step& step = program[index];
  if (step.code != Step::Code::Binary) return leaf(step, core);
  const Step& left = program[step.lhs];
  const Plain lhs = left.code == Step::Code::Binary ? evaluate(program, step.lhs, core) : leaf(left, core);
  if (!lhs.ok()) return lhs;
  const Step& right = program[step.rhs];
  const Plain rhs = right.code == Step::Code::Binary ? evaluate(program, step.rhs, core) : leaf(right, core);
  if (!rhs.ok()) return rhs;
  return scalar_binary(step.op, lhs, rhs);
}

bool ScalarLoop::run(HostCore& core, int& resume_at) {
  const auto root = [](const Program& p) { return static_cast<uint32_t>(p.size() - 1); };
  const CancelFlag* cancel = current_cancel_flag();
  while (true) {
    resume_at = -1;
    // The ordinary passes report the cancellation.
    if (core.fn_version() != fn_version_ || cancel_requested(cancel)) return false;
    const Plain holds = evaluate(condition_, root(condition_), core);
    // A condition that is not a boolean takes the ordinary way, which
    // knows every kind's truth.
    if (holds.kind != Kind::Boolean) return false;
    if (holds.word == 0) return true;
    for (size_t k = 0; k < body_.size(); ++k) {
      resume_at = static_cast<int>(k);
      Assignment& a = body_[k];
      const Plain value = evaluate(a.value, root(a.value), core);
      if (!value.ok()) return false;
      Variable& v = variables_[a.var];
      if (a.key != nullptr) {
        // Another kind of value (or none) leaves the statement to the
        // ordinary way, which reports it.
        const std::span<const OmbraObj> key(a.key, 1);
        bool done = false;
        core.change_var(*v.name, v.slot, [&](OmbraObj& held) {
          if (!held.is(Kind::Dict)) return false;
          done = index_assign_in_place(held, OmbraObj::from_plain(value), key).ok();
          return done;
        });
        if (!done) return false;
        continue;
      }
      if (a.append) {
        // Left as it was when the ordinary way is needed, which then
        // makes this statement again.
        if (!core.change_var(*v.name, v.slot, [value](OmbraObj& held) { return ops::concat_atom_in_place(held, value); }))
          return false;
        continue;
      }
      if (!core.write_plain_var(v.slot, value)) core.set_var(*v.name, OmbraObj::from_plain(value), v.slot);
    }
  }
}

}  // namespace brumo
