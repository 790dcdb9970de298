/*
 * Builds expression trees for the plan steps without evaluating anything. Conjunctions are folded
 * from the left, and the two update helpers wrap an item while keeping the column name it writes.
 */
#include "query/query_predicates.h"

#include <algorithm>

#include "frame/expr/expr_ops.h"

namespace brumo {

frame::Expr and_predicates(const std::vector<frame::Expr>& predicates) {
  // The first item is read without a test, so callers check for an empty list beforehand.
  frame::Expr out = predicates.front();
  for (size_t i = 1; i < predicates.size(); ++i)
    out = frame::binary(frame::expr_ops::kAnd, std::move(out), predicates[i]);
  return out;
}

frame::Expr and_not_predicates(const std::vector<frame::Expr>& negated, frame::Expr start) {
  for (const auto& x : negated)
    start = frame::binary(frame::expr_ops::kAnd, std::move(start), frame::unary(frame::expr_ops::kNot, x));
  return start;
}

Result<frame::Expr> update_by_expr(const frame::Expr& e, const std::vector<frame::Expr>& by) {
  frame::Expr window = e.over(by);
  // The window wraps the alias; naming it again keeps the column it writes
  // obvious in the plan and independent of how the window derives names.
  if (e.kind() == frame::ExprKind::Alias) window = window.alias(e.node().name);
  return window;
}

frame::Expr update_where_expr(const frame::Expr& e, const frame::Expr& predicate,
                              const std::vector<std::string>& column_names) {
  // An item without a name matches no column: its unselected rows become null and the result stays
  // unnamed.
  const std::string name = e.output_name();
  const bool existing =
      !name.empty() && std::find(column_names.begin(), column_names.end(), name) != column_names.end();
  // With columns a and b, an item named a keeps the old a where the predicate fails, while one
  // named c gets null there.
  frame::Expr otherwise = existing ? frame::col(name) : frame::null_lit();
  frame::Expr masked = frame::when({frame::WhenBranch{predicate, e}}, std::move(otherwise));
  return name.empty() ? masked : masked.alias(name);
}

}  // namespace brumo
