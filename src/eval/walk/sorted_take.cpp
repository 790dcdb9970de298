// A take of a sort (`n # xdesc[c; t]`, `n # c xdesc t`) and a limited
// select from one: the sort's result is used by nothing else, so only the
// rows the take or the limit keeps need be put in order. Every step is
// evaluated as the ordinary walk would, in its order; the shortcut is
// taken only where the names turn out to be the built-ins.
#include <cstdlib>
#include <set>

#include "builtins/operators/op_support.h"
#include "builtins/tables/shape.h"
#include "eval/evaluator.h"
#include "eval/query_entry.h"
#include "eval/walk/built_in_names.h"
#include "eval/walk/node_eval.h"
#include "frame/exec/scan/row_group_pruning.h"
#include "query/query_plan.h"
#include "query/query_source.h"

namespace brumo {
namespace {

bool names_sort(const EvalNode& node) { return names_one_of(node, {"xasc", "xdesc"}); }

// A call of a function named xasc or xdesc with two arguments, in either
// form.
bool sort_call(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return call->args.size() == 2 && names_sort(*call->f);
  if (const auto* op = node.get_if<node::BinaryExp>()) return names_sort(*op->op);
  return false;
}

bool is_take(const OmbraObj& value) { return is_built_in_of(value, {"#"}); }

// The function and the table argument of a sort call, in either form.
const EvalNode& sort_function(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return *call->f;
  return *node.get_if<node::BinaryExp>()->op;
}
const EvalNode& sort_keys(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return call->args[0];
  return *node.get_if<node::BinaryExp>()->lhs;
}
const EvalNode& sort_table(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return call->args[1];
  return *node.get_if<node::BinaryExp>()->rhs;
}

// The select a sort call sorts when it picks columns by name, with no by
// and no limit; nullptr for any other table argument.
const node::Query* plain_select(const EvalNode& sort) {
  const auto* query = sort_table(sort).get_if<node::Query>();
  if (query == nullptr || query->op != QueryKind::Select || !query->by_exp.empty() || query->limited_exp) return nullptr;
  for (const auto& item : query->op_exp)
    if (item.get_if<node::Id>() == nullptr) return nullptr;
  return query;
}

// The names a plain select picks, each once, all of them columns of
// `table`; nothing when one is not (a name of a variable, a repeat).
std::optional<std::vector<std::string>> picked_columns(const node::Query& query, const frame::DataFrame& table) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& item : query.op_exp) {
    const std::string& name = item.get_if<node::Id>()->name;
    if (!table.column(name) || !seen.insert(name).second) return std::nullopt;
    names.push_back(name);
  }
  if (names.empty()) names = table.column_names();
  return names;
}

bool row_wise_items(const OmbraObj& items) {
  for (const auto& item : items.get<Kind::MixedList>()) {
    const auto* e = item.get_if<Kind::Expr>();
    if (e == nullptr || !frame::row_wise_predicate(*e)) return false;
  }
  return true;
}

}  // namespace

std::optional<Result<OmbraObj>> NodeEval::take_of_sorted_select(const node::BinaryExp& n, const OmbraObj& count) {
  const node::Query* query = plain_select(*n.rhs);
  if (query == nullptr || core_->lazy) return std::nullopt;
  // Both functions are names, and finding a name's value changes nothing:
  // they are found ahead of the select, so that it is planned with a
  // limit only under the built-ins.
  OmbraObj take_holder, sort_holder;
  auto take = callee(*n.op, take_holder);
  auto sort_fn = callee(sort_function(*n.rhs), sort_holder);
  if (!take.ok() || !sort_fn.ok() || !is_take(**take)) return std::nullopt;
  const OmbraObj take_fn = **take, sort = **sort_fn;
  const auto* fn = sort.get_if<Kind::Fn>();
  if (fn == nullptr || *fn == nullptr) return std::nullopt;
  const std::optional<bool> descending = tables::sort_direction(**fn);
  if (!descending) return std::nullopt;
  const auto result = [&]() -> Result<OmbraObj> {
    // From here on each part is evaluated once, in the order the plain
    // walk takes: the keys, the select's source, its items.
    OmbraObj keys_holder;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* keys, operand(sort_keys(*n.rhs), keys_holder));
    OmbraObj sort_args[2] = {keys == &keys_holder ? std::move(keys_holder) : *keys, OmbraObj()};
    BRUMO_ASSIGN_OR_RETURN(OmbraObj from, eval(*query->from_exp));
    const auto* table = from.get_if<Kind::DataFrame>();
    if (table == nullptr) {
      BRUMO_ASSIGN_OR_RETURN(sort_args[1], evaluate_query(core_, stack_, *query, from, source_));
    } else {
      // The rows the take keeps are the limit of the select over the
      // sorted source when its conditions work row by row (so keep the
      // same rows of the sorted source) and it keeps the sort's columns.
      std::optional<SourceOrder> order;
      const auto n_rows = ops::is_integer_atom(count) && !count.is(Kind::Boolean) ? ops::expect_i64(count)
                                                                               : Result<int64_t>(BrumoErr::Err(""));
      const auto picked = picked_columns(*query, *table);
      if (n_rows.ok() && *n_rows != 0 && *n_rows != INT64_MIN && picked) {
        OmbraObj check[2] = {sort_args[0], from};
        if (auto columns = tables::sort_columns(Args(check, 2))) {
          const bool among = std::all_of(columns->begin(), columns->end(), [&](const std::string& c) {
            return std::find(picked->begin(), picked->end(), c) != picked->end();
          });
          if (among) order = SourceOrder{std::move(*columns), *descending};
        }
      }
      QueryRequest request;
      request.column_names = table->column_names();
      MixedList where;
      for (const auto& item : query->where_exp) {
        auto value = eval_node(core_, stack_, item, source_, &request.column_names);
        if (!value.ok()) return BrumoErr::EvalErr(value.error().message());
        where.push_back(std::move(value).value());
      }
      request.where = OmbraObj::list(std::move(where));
      MixedList op;
      for (const auto& item : query->op_exp) {
        BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval_node(core_, stack_, item, source_, &request.column_names));
        op.push_back(std::move(value));
      }
      request.op = OmbraObj::list(std::move(op));
      request.by = OmbraObj::list({});
      if (order && !row_wise_items(request.where)) order.reset();
      request.limit = OmbraObj::i64(order ? *n_rows : 0);
      BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(from, {}, order ? &*order : nullptr));
      request.source = std::move(src.frame);
      BRUMO_ASSIGN_OR_RETURN(OmbraObj rows, evaluate_query(request));
      if (order) {
        const auto* kept = rows.get_if<Kind::DataFrame>();
        if (kept != nullptr && kept->height() == std::abs(*n_rows)) return rows;
        // Fewer rows than the take: they are all the select's rows, in
        // order, and the take repeats them.
        OmbraObj operands[2] = {count, std::move(rows)};
        return apply(core_, stack_, take_fn, Args(operands, 2), source_pos(*n.op), source_);
      }
      sort_args[1] = std::move(rows);
    }
    if (auto taken = tables::take_of_sort(count, Args(sort_args, 2), *descending)) return std::move(*taken);
    OmbraObj operands[2] = {count, OmbraObj()};
    BRUMO_ASSIGN_OR_RETURN(operands[1], apply(core_, stack_, sort, Args(sort_args, 2),
                                              source_pos(sort_function(*n.rhs)), source_));
    return apply(core_, stack_, take_fn, Args(operands, 2), source_pos(*n.op), source_);
  };
  return result();
}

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
  if (auto taken = take_of_sorted_select(n, operands[0])) return std::move(*taken);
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
