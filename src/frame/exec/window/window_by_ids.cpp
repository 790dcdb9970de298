/*
 * Rewrites a window expression so that its aggregations become plain columns, then evaluates the
 * remainder as row-wise work. `rows_over_leaves` collects the aggregations and puts numbered
 * column references in their place; `window_by_ids` computes them in parallel, spreads them over
 * the rows and joins them with the table columns still read. An empty optional means that this
 * route does not fit the expression, while an error comes from an evaluation that failed.
 */
#include "frame/exec/window/window_by_ids.h"

#include <arrow/api.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/aggregate/group_aggregate.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

std::string leaf_column(size_t i) { return "__group_agg_" + std::to_string(i); }

// `e` with every aggregation the accumulators serve replaced by a column of
// its per-group values spread over the rows; nullopt when some other part
// is not row-wise (a window, a running or shifting function).
std::optional<Expr> rows_over_leaves(const Expr& e, std::vector<Expr>& leaves) {
  // The position in `leaves` is the column's number, which `window_by_ids` relies on when it names
  // the spread columns. An aggregation written twice gets two leaves.
  if (accumulator_leaf(e)) {
    leaves.push_back(e);
    return col(leaf_column(leaves.size() - 1));
  }
  const ExprNode& n = e.node();
  switch (n.kind) {
    case ExprKind::Column:
    case ExprKind::Literal:
    case ExprKind::SeriesLiteral: return e;
    case ExprKind::Alias:
    case ExprKind::Cast:
    case ExprKind::Unary:
    case ExprKind::Binary:
    case ExprKind::Function:
    case ExprKind::When: {
      // Nodes are shared between expressions, so a copy is rewritten and the caller's tree stays
      // as it was.
      auto node = std::make_shared<ExprNode>(n);
      for (auto& input : node->inputs) {
        auto inner = rows_over_leaves(input, leaves);
        if (!inner) return std::nullopt;
        input = std::move(*inner);
      }
      for (auto& b : node->branches) {
        auto condition = rows_over_leaves(b.condition, leaves);
        auto then = condition ? rows_over_leaves(b.then, leaves) : std::nullopt;
        if (!then) return std::nullopt;
        b.condition = std::move(*condition);
        b.then = std::move(*then);
      }
      return Expr(std::move(node));
    }
    default: return std::nullopt;
  }
}

const Expr& without_alias(const Expr& e) { return e.kind() == ExprKind::Alias ? without_alias(e.node().inputs[0]) : e; }

}  // namespace

Result<std::optional<Series>> window_by_ids(const Expr& e, const DataFrame& df, const GroupIds& groups) {
  using Out = std::optional<Series>;
  std::vector<Expr> leaves;
  auto rewritten = rows_over_leaves(e, leaves);
  if (!rewritten || leaves.empty() || !row_wise(*rewritten).row_wise) return Out();
  // The aggregations side by side, each one value per group.
  std::vector<std::optional<Result<Out>>> per_group(leaves.size());
  parallel_for(leaves.size(), [&](size_t i) {
    per_group[i].emplace(by_accumulators(leaves[i], df, groups, false));
    return per_group[i]->ok();
  });
  std::vector<Series> spread;
  const std::span<const uint32_t> ids(groups.ids.data(), groups.ids.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    // The slot is empty if its task did not run.
    if (!per_group[i]) return Out();
    BRUMO_ASSIGN_OR_RETURN(auto values, std::move(*per_group[i]));
    if (!values || values->length() != static_cast<int64_t>(groups.count)) return Out();
    // Group ids serve as row numbers into the per-group values: values [10, 20] with ids [0, 1, 0]
    // spread to [10, 20, 10].
    BRUMO_ASSIGN_OR_RETURN(auto rows, take_rows(*values, ids));
    spread.push_back(rows.rename(leaf_column(i)));
  }
  // The expression was the aggregation itself: its spread values.
  if (without_alias(*rewritten).kind() == ExprKind::Column && leaves.size() == 1 &&
      without_alias(*rewritten).node().name == leaf_column(0)) {
    // The spread column carries an internal name, so the result takes the name the original
    // expression gives.
    std::string name = e.output_name();
    if (name.empty()) name = leaves[0].output_name();
    return Out(spread[0].rename(name));
  }
  std::vector<std::string> names;
  if (!read_columns(*rewritten, names)) return Out();
  std::vector<Series> columns = spread;
  for (const auto& name : names) {
    // Leaf columns are already in `columns` from `spread`; the others come from the table.
    if (name.rfind("__group_agg_", 0) == 0) continue;
    auto column = df.column(name);
    if (!column) return Out();
    columns.push_back(*column);
  }
  BRUMO_ASSIGN_OR_RETURN(auto frame, DataFrame::from_columns(columns));
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(*rewritten, frame));
  if (v.series.length() != df.height()) return Out();
  return Out(v.series);
}

}  // namespace brumo::frame
