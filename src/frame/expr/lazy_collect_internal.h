// The steps of running a plan that live in files of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/view_columns.h"
#include "frame/exec/scan/column_needs.h"
#include "frame/exec/scan/row_group_pruning.h"
#include "frame/expr/lazy_frame.h"

namespace brumo::frame {

// The files read into one table; several files must agree on their columns.
// With `columns`, only those need be read (when every file has them); with
// `bounds`, Parquet row groups none of whose rows can pass them are left out.
Result<DataFrame> read_files(FileFormat format, const std::vector<std::string>& paths,
                             const std::vector<std::string>* columns = nullptr,
                             const std::vector<ColumnBound>* bounds = nullptr);

// The join of a Join node over its two collected inputs.
Result<DataFrame> join_frames(const DataFrame& left, const DataFrame& right, const PlanNode& node);

// A group-by node over its collected input.
Result<DataFrame> group_by_frame(const DataFrame& df, const PlanNode& node);

// Tables stacked vertically; columns must agree by name and type.
Result<DataFrame> concat_frames(const std::vector<DataFrame>& frames);

// The rows of `df` for which `predicate` holds; with `need`, only the
// columns the step above reads of them.
Result<DataFrame> run_filter(const DataFrame& df, const Expr& predicate, const std::optional<ColumnNeed>& need);

// A row-wise filter over the files of a Parquet scan, each file read and
// filtered on the pool so the whole scan is never held unfiltered. Nothing
// on any failure: the plain path then reports it.
std::optional<DataFrame> filter_each_file(const PlanNode& scan, const Expr& predicate,
                                          const std::vector<std::string>* columns,
                                          const std::vector<ColumnBound>& bounds);

// A group-by over the files of a Parquet scan (or a row-wise filter of
// one), each file grouped and aggregated on the pool and the partial
// results merged in file order. Nothing when the plain path must run it
// (aggregations that need a group's rows, one file, any failure).
std::optional<DataFrame> group_each_file(const PlanNode& group_by);

// The columns of `df` the step above reads (all without a need; the first
// one when it reads none, which keeps the height).
DataFrame needed_columns(const DataFrame& df, const std::optional<ColumnNeed>& need);

// A Sort node over its collected input; under a limit, only the first
// `limit` rows of the order (the last with from_end).
Result<DataFrame> run_sort(const DataFrame& df, const PlanNode& node, std::optional<int64_t> limit = std::nullopt,
                           bool from_end = false);

// The same over the rows of `df` a row-wise `predicate` keeps, as
// run_filter(df, predicate, need) then run_sort under the limit would give
// them: the kept rows found as a selection, only the sort's keys gathered
// from it, and only the rows the limit keeps taken of the needed columns.
// Nothing when the selection cannot be found that way.
std::optional<Result<DataFrame>> run_sort_of_filter(const DataFrame& df, const Expr& predicate, const PlanNode& sort,
                                                    int64_t limit, bool from_end,
                                                    const std::optional<ColumnNeed>& need);

// Refuses a list of columns in which a name occurs twice.
Status distinct_names(const std::vector<Series>& columns);

}  // namespace brumo::frame
