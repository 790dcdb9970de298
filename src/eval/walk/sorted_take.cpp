// A take of a sort (`n # xdesc[c; t]`, `n # c xdesc t`) and a limited
// select from one: the sort's result is used by nothing else, so only the
// rows the take or the limit keeps need be put in order. Every step is
// evaluated as the ordinary walk would, in its order; the shortcut is
// taken only where the names turn out to be the built-ins.
#include "builtins/tables/shape.h"
#include "eval/query_entry.h"
#include "eval/walk/node_eval.h"

namespace brumo {
namespace {

bool names_sort(const EvalNode& node) {
  const auto* id = node.get_if<node::Id>();
  return id != nullptr && (id->name == "xasc" || id->name == "xdesc");
}

// A call of a function named xasc or xdesc with two arguments, in either
// form.
bool sort_call(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return call->args.size() == 2 && names_sort(*call->f);
  if (const auto* op = node.get_if<node::BinaryExp>()) return names_sort(*op->op);
  return false;
}

bool is_take(const OmbraObj& value) {
  const auto* fn = value.get_if<Kind::Fn>();
  return fn != nullptr && *fn != nullptr && (*fn)->is_built_in_fn && !(*fn)->part_args && (*fn)->fn_body == "#";
}

}  // namespace

bool NodeEval::takes_sort_call(const node::BinaryExp& n) {
  const auto* op = n.op->get_if<node::Id>();
  return op != nullptr && op->name == "#" && sort_call(*n.rhs);
}

Result<NodeEval::SortCall> NodeEval::eval_sort_call(const EvalNode& node) {
  SortCall out;
  const OmbraObj* f = nullptr;
  if (const auto* call = node.get_if<node::FnCall>()) {
    // A call finds its function, then its arguments.
    BRUMO_ASSIGN_OR_RETURN(f, callee(*call->f, out.fn));
    if (f != &out.fn) out.fn = *f;
    for (size_t i = 0; i < 2; ++i) {
      BRUMO_ASSIGN_OR_RETURN(const OmbraObj* v, operand(call->args[i], out.args[i]));
      if (v != &out.args[i]) out.args[i] = *v;
    }
    out.at = call->f.get();
    return out;
  }
  // An operator's sides come before the operator.
  const auto& op = *node.get_if<node::BinaryExp>();
  BRUMO_ASSIGN_OR_RETURN(const OmbraObj* lhs, operand(*op.lhs, out.args[0]));
  if (lhs != &out.args[0]) out.args[0] = *lhs;
  BRUMO_ASSIGN_OR_RETURN(const OmbraObj* rhs, operand(*op.rhs, out.args[1]));
  if (rhs != &out.args[1]) out.args[1] = *rhs;
  BRUMO_ASSIGN_OR_RETURN(f, callee(*op.op, out.fn));
  if (f != &out.fn) out.fn = *f;
  out.at = op.op.get();
  return out;
}

std::optional<bool> NodeEval::SortCall::descending() const {
  const auto* fn = this->fn.get_if<Kind::Fn>();
  return fn == nullptr || *fn == nullptr ? std::nullopt : tables::sort_direction(**fn);
}

Result<OmbraObj> NodeEval::take_of_sort(const node::BinaryExp& n) {
  OmbraObj count_holder;
  BRUMO_ASSIGN_OR_RETURN(const OmbraObj* count, operand(*n.lhs, count_holder));
  OmbraObj operands[2] = {count == &count_holder ? std::move(count_holder) : *count, OmbraObj()};
  BRUMO_ASSIGN_OR_RETURN(SortCall sort, eval_sort_call(*n.rhs));
  OmbraObj op_holder;
  BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee(*n.op, op_holder));
  if (const auto descending = sort.descending(); descending && is_take(*op))
    if (auto taken = tables::take_of_sort(operands[0], Args(sort.args, 2), *descending)) return std::move(*taken);
  BRUMO_ASSIGN_OR_RETURN(operands[1],
                         apply(core_, stack_, sort.fn, Args(sort.args, 2), source_pos(*sort.at), source_));
  return apply(core_, stack_, *op, Args(operands, 2), source_pos(*n.op), source_);
}

std::optional<Result<OmbraObj>> NodeEval::query_of_sort(const node::Query& n) {
  // Only a limit cuts a sort's work; a lazy query hands its plan back as
  // written.
  if (n.op != QueryKind::Select || !n.limited_exp || core_->lazy || !sort_call(*n.from_exp)) return std::nullopt;
  const auto result = [&]() -> Result<OmbraObj> {
    BRUMO_ASSIGN_OR_RETURN(SortCall sort, eval_sort_call(*n.from_exp));
    if (const auto descending = sort.descending()) {
      if (auto columns = tables::sort_columns(Args(sort.args, 2))) {
        const SourceOrder order{std::move(*columns), *descending};
        return evaluate_query(core_, stack_, n, sort.args[1], source_, &order);
      }
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj from,
                           apply(core_, stack_, sort.fn, Args(sort.args, 2), source_pos(*sort.at), source_));
    return evaluate_query(core_, stack_, n, from, source_);
  };
  return result();
}

}  // namespace brumo
