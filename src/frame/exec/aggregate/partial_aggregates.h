// Aggregations over a table split into pieces (its files): each piece's
// partial results per group of its own, then the pieces' partials merged in
// piece order into one result per group of the whole.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// Whether an accumulator leaf (one aggregation of element-wise inputs)
// splits into partials: sum, mean, min, max, count, len, first, last, var,
// std and corr (correlation or covariance).
bool splits_into_partials(const Expr& leaf);

// The partial columns of `leaf` over one piece's groups, one row per group;
// nullopt where the plain way would not use accumulators either. `input`
// gets the type and name of the leaf's input, without its rows.
Result<std::optional<std::vector<Series>>> partials_of(const Expr& leaf, const DataFrame& df, const GroupIds& groups,
                                                       Series& input);

// The leaf over every group: `pieces` holds each partial column of every
// piece stacked in piece order, `merged` numbers those rows by their group
// of the whole.
Result<std::optional<Series>> merge_partials(const Expr& leaf, const std::vector<Series>& pieces, const Series& input,
                                             const GroupIds& merged);

}  // namespace brumo::frame
