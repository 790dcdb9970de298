// The per-kind plan steps behind evaluate_query, each from its source (a
// select's already filtered) to the plan handed to the result step.
#pragma once

#include <vector>

#include "frame/expr/expr.h"
#include "frame/expr/lazy_frame.h"
#include "query/query_plan.h"

namespace brumo {

Result<frame::LazyFrame> select_plan(const QueryRequest& request, frame::LazyFrame filtered,
                                     std::vector<frame::Expr> op, std::vector<frame::Expr> by);
Result<frame::LazyFrame> update_plan(const QueryRequest& request, const std::vector<frame::Expr>& where,
                                     std::vector<frame::Expr> op, const std::vector<frame::Expr>& by);
Result<frame::LazyFrame> delete_plan(const QueryRequest& request, const std::vector<frame::Expr>& where);

}  // namespace brumo
