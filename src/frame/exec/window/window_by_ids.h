// Window expressions (`update ... by`, `fby`) whose value on a row comes
// from values of its whole group: each aggregation in the expression is
// computed once per group straight from the group ids and spread over the
// group's rows by their ids in one pass; what is left of the expression is
// evaluated row by row over the table and those spread columns.
#pragma once

#include <optional>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// A column of the table's height; nullopt when the expression is not made
// of such aggregations and row-wise parts, or holds no aggregation.
Result<std::optional<Series>> window_by_ids(const Expr& e, const DataFrame& df, const GroupIds& groups);

}  // namespace brumo::frame
