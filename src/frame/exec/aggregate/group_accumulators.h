// Aggregations fed straight from group ids: one pass over a column in row
// order, one accumulator per group, the table never reordered. Within a
// group values meet in row order, as they would over the group's rows.
#pragma once

#include <arrow/api.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

enum class GroupAcc { Sum, Mean, Min, Max, Count, Len, First, Last, Var, Std, Median, Product };

std::optional<GroupAcc> group_acc_kind(const std::string& agg_name);

// One value per group of `values` (a whole column, one row per id); nullopt
// when the column's type is one this path leaves to the general one.
Result<std::optional<Series>> accumulate_by_ids(GroupAcc kind, const Series& values, const GroupIds& groups,
                                                const ExprOptions& options);

// Pearson correlation or covariance (with ddof) per group, over the rows
// where both are present; NaN where it is undefined.
Result<std::optional<Series>> dependence_by_ids(const Series& x, const Series& y, const GroupIds& groups,
                                                bool pearson, int ddof);

// Per group of a numeric column: the sum of its present values as a
// double (integers added exactly and rounded once, doubles in row order)
// and how many there are; a mean is the one over the other.
struct GroupTotals {
  std::vector<double> total;
  std::vector<int64_t> seen;
};
Result<GroupTotals> group_totals(const Series& values, const GroupIds& groups);

// Per group, over the rows where both values are present: how many, both
// means, and the sums of squared and crossed deviations from them. Doubles
// fold in each group's row order (means first, then deviations); integers
// through exact sums.
struct GroupCoMoments {
  std::vector<int64_t> count;
  std::vector<double> mx, my, sxy, sxx, syy;
};
Result<GroupCoMoments> group_co_moments(const Series& x, const Series& y, const GroupIds& groups);

// Per group of a numeric column, over its present values: how many, their
// mean and the sum of squared deviations from it, the same way.
struct GroupMoments {
  std::vector<int64_t> count;
  std::vector<double> mean, m2;
};
Result<GroupMoments> group_moments(const Series& values, const GroupIds& groups);

// The variance (or with `root` the standard deviation) of each group from
// its count of values and sum of squared deviations; null where a group has
// no more values than ddof.
Result<std::shared_ptr<arrow::Array>> dispersion_from_moments(const std::vector<int64_t>& seen,
                                                              const std::vector<double>& m2, int64_t ddof,
                                                              bool root);

// Pearson correlation or covariance per group from its count of rows and
// co-moments about the means.
Result<std::shared_ptr<arrow::Array>> dependence_from_moments(const std::vector<int64_t>& count,
                                                              const std::vector<double>& sxy,
                                                              const std::vector<double>& sxx,
                                                              const std::vector<double>& syy, bool pearson, int ddof);

}  // namespace brumo::frame
