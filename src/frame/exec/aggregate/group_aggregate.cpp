/*
 * Evaluates a list of aggregation expressions into one column each, with one row per group, trying
 * the cheapest way first. by_accumulators folds straight from the group ids, also for arithmetic
 * over several aggregations; what it declines goes to eval_by_group_ids, and what is still left
 * has its rows gathered group by group for eval_per_group. An empty optional passes an expression
 * on to the next way, while an error ends the whole call. Results keep the order of the
 * expressions.
 */
#include "frame/exec/aggregate/group_aggregate.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <arrow/api.h>

#include "frame/column/parallel.h"
#include "frame/exec/aggregate/by_group_ids.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/aggregate/group_top_k.h"
#include "frame/exec/group/grouped_rows.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

// Functions that map each value on its own, so they may be applied to the
// per-group results instead of within each group.
bool value_wise_function(const std::string& name) {
  return name == "pow" || name == "abs" || name == "sign" || name == "round" || name == "log" || name == "clip" ||
         name == "is_null";
}

// Inputs must be element-wise so that each value stays lined up with its row's group id.
// leaf_by_ids relies on this check when it reads inputs[0] and inputs[1] and dereferences
// group_acc_kind.
bool is_leaf(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Agg)
    return group_acc_kind(n.name).has_value() && n.inputs.size() == 1 && element_wise(n.inputs[0]);
  if (n.kind == ExprKind::Function && n.name == "corr")
    return n.inputs.size() == 2 && element_wise(n.inputs[0]) && element_wise(n.inputs[1]);
  return false;
}

// top_k(values, k) with k a literal count: a list per group.
bool is_top_k(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind != ExprKind::Function || n.name != "top_k" || n.inputs.size() != 2) return false;
  const ExprNode& k = n.inputs[1].node();
  return element_wise(n.inputs[0]) && k.kind == ExprKind::Literal && k.scalar && k.scalar->is_valid &&
         k.scalar->type->id() == arrow::Type::INT64;
}

// The expression with every accumulator leaf replaced by a column of the
// per-group results; nullopt when some part needs the group's rows.
std::optional<Expr> over_leaves(const Expr& e, std::vector<Expr>& leaves) {
  if (is_leaf(e)) {
    leaves.push_back(e);
    // The number is the leaf's place in leaves, and by_accumulators names the results the same
    // way. sum(x) / count(x) turns into __group_agg_0 / __group_agg_1.
    return col("__group_agg_" + std::to_string(leaves.size() - 1));
  }
  const ExprNode& n = e.node();
  switch (n.kind) {
    case ExprKind::Literal: return e;
    case ExprKind::Function:
      if (!value_wise_function(n.name)) return std::nullopt;
      [[fallthrough]];
    case ExprKind::Alias:
    case ExprKind::Cast:
    case ExprKind::Unary:
    case ExprKind::Binary: {
      // Works on a copy of the node, so the caller's expression stays whole for the other ways if
      // this one gives up further down.
      auto node = std::make_shared<ExprNode>(n);
      for (auto& input : node->inputs) {
        auto inner = over_leaves(input, leaves);
        if (!inner) return std::nullopt;
        input = std::move(*inner);
      }
      return Expr(std::move(node));
    }
    default: return std::nullopt;
  }
}

Result<std::optional<Series>> leaf_by_ids(const Expr& leaf, const DataFrame& df, const GroupIds& groups) {
  const ExprNode& n = leaf.node();
  std::vector<Series> inputs;
  // The least and greatest texts compare views as they are stored.
  const bool extreme = n.kind == ExprKind::Agg && (n.name == "min" || n.name == "max");
  for (const auto& input : n.inputs) {
    if (extreme && input.kind() == ExprKind::Column)
      if (auto column = df.column(input.node().name)) {
        inputs.push_back(*column);
        continue;
      }
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(input, df));
    // An input of another length than the table cannot be paired with the ids row by row.
    if (v.series.length() != df.height()) return std::optional<Series>();
    inputs.push_back(std::move(v.series));
  }
  if (n.kind == ExprKind::Function) {
    const bool pearson = option_str(n.options, "method", "pearson") == "pearson";
    return dependence_by_ids(inputs[0], inputs[1], groups, pearson, static_cast<int>(option_i64(n.options, "ddof", 1)));
  }
  return accumulate_by_ids(*group_acc_kind(n.name), inputs[0], groups, n.options);
}

}  // namespace

bool accumulator_leaf(const Expr& e) { return is_leaf(e); }

std::optional<Expr> over_accumulator_leaves(const Expr& e, std::vector<Expr>& leaves) { return over_leaves(e, leaves); }

// The expression straight from accumulators, or nullopt.
Result<std::optional<Series>> by_accumulators(const Expr& expr, const DataFrame& df, const GroupIds& groups,
                                              bool lists) {
  // An alias over a leaf names the result; the leaf's input names it else.
  const Expr* e = &expr;
  std::string alias;
  while (e->kind() == ExprKind::Alias) {
    // The outermost alias wins, so inner ones are passed over once a name is set.
    if (alias.empty()) alias = e->node().name;
    e = &e->node().inputs[0];
  }
  if (is_leaf(*e)) {
    BRUMO_ASSIGN_OR_RETURN(auto s, leaf_by_ids(*e, df, groups));
    if (s && !alias.empty()) s = s->rename(alias);
    return s;
  }
  if (lists && is_top_k(*e)) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e->node().inputs[0], df));
    if (v.series.length() != df.height()) return std::optional<Series>();
    const auto& k = static_cast<const arrow::Int64Scalar&>(*e->node().inputs[1].node().scalar);
    BRUMO_ASSIGN_OR_RETURN(auto s, top_k_by_ids(v.series, k.value, option_bool(e->node().options, "descending", false),
                                                groups));
    if (s && !alias.empty()) s = s->rename(alias);
    return s;
  }
  // Arithmetic over aggregations runs on the per-group results.
  if (expr.output_name().empty()) return std::optional<Series>();
  std::vector<Expr> leaves;
  auto rewritten = over_leaves(expr, leaves);
  // leaves may hold entries even when the rewrite failed, so both are checked. Without leaves
  // nothing here depends on the groups.
  if (!rewritten || leaves.empty()) return std::optional<Series>();
  // The aggregations under the arithmetic, side by side.
  std::vector<std::optional<Result<std::optional<Series>>>> leaf_results(leaves.size());
  // Each task writes only the slot of its own leaf, so the results need no lock.
  parallel_for(leaves.size(), [&](size_t i) {
    leaf_results[i].emplace(leaf_by_ids(leaves[i], df, groups));
    return leaf_results[i]->ok();
  });
  std::vector<Series> results;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (!leaf_results[i]) return BrumoErr::Err("an aggregation stopped early");
    BRUMO_ASSIGN_OR_RETURN(auto s, std::move(*leaf_results[i]));
    // One declined leaf makes the whole expression fall back, as the arithmetic needs all its
    // inputs.
    if (!s) return std::optional<Series>();
    results.push_back(s->rename("__group_agg_" + std::to_string(i)));
  }
  BRUMO_ASSIGN_OR_RETURN(auto per_group, DataFrame::from_columns(results));
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(*rewritten, per_group));
  // Arithmetic that does not yield one row per group cannot be a result column, so it is declined
  // too.
  if (v.series.length() != static_cast<int64_t>(groups.count)) return std::optional<Series>();
  return std::optional<Series>(v.series.rename(expr.output_name()));
}

Result<std::vector<Series>> aggregate_groups(const DataFrame& df, const GroupIds& groups,
                                             const std::vector<Expr>& aggs) {
  std::vector<std::optional<Series>> out(aggs.size());
  // Expressions are independent: each on a thread of its own.
  std::vector<std::optional<BrumoErr>> failed(aggs.size());
  // With no groups, this step and eval_by_group_ids are skipped, and each expression goes through
  // eval_per_group instead.
  if (groups.count > 0) {
    parallel_for(aggs.size(), [&](size_t i) {
      auto s = by_accumulators(aggs[i], df, groups, true);
      if (!s.ok()) {
        failed[i].emplace(std::move(s).error());
        return false;
      }
      out[i] = std::move(*s);
      return true;
    });
  }
  for (auto& f : failed)
    if (f) return std::move(*f);  // the first failing expression's error, as in order
  std::vector<size_t> by_rows;
  for (size_t i = 0; i < aggs.size(); ++i) {
    if (out[i] || groups.count == 0) {
      if (!out[i]) by_rows.push_back(i);
      continue;
    }
    BRUMO_ASSIGN_OR_RETURN(out[i], eval_by_group_ids(aggs[i], df, groups));
    if (!out[i]) by_rows.push_back(i);
  }
  if (!by_rows.empty()) {
    // Gather only what those expressions read.
    std::vector<std::string> columns;
    bool named = true;
    // named stays true only if read_columns succeeds for each expression and, after the next loop,
    // the table has each column it listed.
    for (size_t i : by_rows) named = named && read_columns(aggs[i], columns);
    const auto names = df.column_names();
    for (const auto& c : columns)
      named = named && std::find(names.begin(), names.end(), c) != names.end();
    if (!named) columns.clear();
    // An empty list could mean two things, so they are passed differently: nullptr when the
    // expressions read no column, an empty list when the columns could not be told.
    const bool none = named && columns.empty();
    BRUMO_ASSIGN_OR_RETURN(auto grouped, gather_groups(df, groups, none ? nullptr : &columns));
    for (size_t i : by_rows) {
      BRUMO_ASSIGN_OR_RETURN(auto s, eval_per_group(aggs[i], grouped));
      out[i] = std::move(s);
    }
  }
  std::vector<Series> result;
  result.reserve(out.size());
  // Each slot is filled by now: an index left empty by the first two ways is in by_rows, and that
  // loop either fills it or returns an error.
  for (auto& s : out) result.push_back(std::move(*s));
  return result;
}

}  // namespace brumo::frame
