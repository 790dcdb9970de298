/*
 * Rewrites each op item and adds the results to the unfiltered source, so the row count stays the
 * same.
 */
#include "query/query_convert.h"
#include "query/query_plan_steps.h"
#include "query/query_predicates.h"

namespace brumo {

Result<frame::LazyFrame> update_plan(const QueryRequest& request, const std::vector<frame::Expr>& where,
                                     std::vector<frame::Expr> op, const std::vector<frame::Expr>& by) {
  // Windows go inside the where mask: a group sum over 1, 2, 3 is 6 even when the predicate
  // selects just one of those rows.
  if (!by.empty())
    for (auto& e : op) {
      auto windowed = update_by_expr(e, by);
      if (!windowed.ok()) return df_error_to_err(windowed.error());
      e = std::move(windowed).value();
    }
  if (!where.empty()) {
    const frame::Expr predicate = and_predicates(where);
    for (auto& e : op) e = update_where_expr(e, predicate, request.column_names);
  }
  // An update reads no limit: it changes columns, never which rows remain.
  return request.source.with_columns(std::move(op));
}

}  // namespace brumo
