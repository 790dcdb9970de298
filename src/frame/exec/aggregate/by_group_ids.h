// The aggregations of a group-by that are more than one accumulator over
// an element-wise input: aggregations of aggregations (`max x - min x`
// reads max(x - min(x))), per-group values used again on the group's
// rows, counts of rows, distinct values and their counts, modes,
// quantiles, and values that stay lists. Evaluated from the rows' group
// ids: every element-wise part once over the whole column, every
// aggregation once over all groups, per-group values spread back to the
// rows through the ids; no expression is evaluated group by group.
#pragma once

#include <optional>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// One value (or one list) per group, as the expression gives over each
// group's rows; nullopt for an expression this path does not cover, and
// when evaluating it fails (the general path then reports the error).
Result<std::optional<Series>> eval_by_group_ids(const Expr& expr, const DataFrame& df, const GroupIds& groups);

}  // namespace brumo::frame
