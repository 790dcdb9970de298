// The aggregations of a group-by over group ids. Aggregations with
// accumulators (and arithmetic over their results) never reorder the
// table; the rest are evaluated group by group over a gathered copy of just
// the columns they read.
#pragma once

#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// One value per group of an expression that aggregates through
// accumulators (or arithmetic over them), else nullopt. `lists` also allows
// aggregations that give a list per group.
Result<std::optional<Series>> by_accumulators(const Expr& expr, const DataFrame& df, const GroupIds& groups,
                                              bool lists);

// Whether an expression is a single aggregation the accumulators serve
// (over an element-wise input).
bool accumulator_leaf(const Expr& e);

// `e` with every accumulator leaf replaced by a column "__group_agg_<i>" of
// the per-group results, the leaves appended to `leaves` in that order;
// nullopt when some part needs the group's rows.
std::optional<Expr> over_accumulator_leaves(const Expr& e, std::vector<Expr>& leaves);

// One series per expression (selectors already expanded), one row per group.
Result<std::vector<Series>> aggregate_groups(const DataFrame& df, const GroupIds& groups,
                                             const std::vector<Expr>& aggs);

}  // namespace brumo::frame
