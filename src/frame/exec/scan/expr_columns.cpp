/*
 * Walks an expression tree depth first and gathers its column names in first-seen order, stopping
 * with false at a node that may stand for columns it does not name.
 */
#include "frame/exec/scan/expr_columns.h"

#include <algorithm>

namespace brumo::frame {

bool read_columns(const Expr& e, std::vector<std::string>& out) {
  const ExprNode& n = e.node();
  switch (n.kind) {
    case ExprKind::Column:
      if (n.name == "*") return false;
      if (std::find(out.begin(), out.end(), n.name) == out.end()) out.push_back(n.name);
      return true;
    case ExprKind::Columns:
    case ExprKind::Wildcard:
    case ExprKind::Regex:
    case ExprKind::Exclude:
    case ExprKind::ColumnFunction: return false;
    default: break;
  }
  // Other kinds read nothing themselves, so their children decide; on false `out` may hold a
  // partial list.
  for (const auto& c : n.inputs)
    if (!read_columns(c, out)) return false;
  for (const auto& c : n.partition_by)
    if (!read_columns(c, out)) return false;
  for (const auto& c : n.order_by)
    if (!read_columns(c, out)) return false;
  for (const auto& b : n.branches)
    if (!read_columns(b.condition, out) || !read_columns(b.then, out)) return false;
  return true;
}

}  // namespace brumo::frame
