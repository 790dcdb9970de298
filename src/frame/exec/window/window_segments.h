// Window expressions evaluated within each group over the group's rows in
// their order (deltas, moving and running values, shifts, ranks): the rows
// the expression reads are gathered into group order once, every group is
// a segment of those columns, groups are evaluated in parallel in runs of
// about equal rows, and the values are put back in row order.
#pragma once

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// The expression's value on every row, each group's from its own rows; a
// group's aggregation is spread over its rows. At least one group.
Result<Evaluated> window_by_segments(const Expr& e, const DataFrame& df, const GroupIds& groups);

}  // namespace brumo::frame
