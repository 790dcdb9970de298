// Expressions evaluated group by group: the aggregations of a group-by and
// window expressions (`over`), whose per-group results go back to the rows
// of their group.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "frame/column/arrow_status.h"
#include "frame/exec/aggregate/group_aggregate.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/grouped_rows.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/exec/window/window_by_ids.h"
#include "frame/exec/window/window_segments.h"
#include "frame/kernels/row_groups.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// A window over a table without rows: the expression's value on the empty
// table, which fixes the column's name and type.
Result<Evaluated> window_without_groups(const ExprNode& n, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(n.inputs[0], DataFrame(df.table()->Slice(0, 0))));
  FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(probe.series.type()));
  return Evaluated{Series(probe.series.name(), empty), false};
}

// Group by group over the columns the expression reads, gathered: what
// the paths by group ids and by segments stand in for, kept to check them.
Result<Evaluated> window_group_by_group(const ExprNode& n, const DataFrame& df, const GroupIds& groups) {
  std::vector<std::string> columns;
  bool named = read_columns(n.inputs[0], columns);
  const auto names = df.column_names();
  for (const auto& c : columns) named = named && std::find(names.begin(), names.end(), c) != names.end();
  if (!named) columns.clear();
  BRUMO_ASSIGN_OR_RETURN(auto grouped, gather_groups(df, groups, named && columns.empty() ? nullptr : &columns));
  BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(n.inputs[0], DataFrame(grouped.sorted.table()->Slice(0, 0))));
  std::vector<std::shared_ptr<arrow::Array>> parts;
  parts.reserve(grouped.count());
  for (uint32_t g = 0; g < grouped.count(); ++g) {
    DataFrame rows = grouped.group(g);
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(n.inputs[0], rows));
    if (!v.scalar && v.series.length() != rows.height())
      return BrumoErr::Err("the length of the window expression did not match that of the group");
    BRUMO_ASSIGN_OR_RETURN(auto full, broadcast_to(v, rows.height()));
    BRUMO_ASSIGN_OR_RETURN(auto part, one_array(full));
    parts.push_back(std::move(part));
  }
  BRUMO_ASSIGN_OR_RETURN(auto in_group_order, concat_arrays(parts, first_real_type(parts, probe.series.type())));
  // Row order[j] of the table holds value j: take through the inverse.
  const auto& order = static_cast<const arrow::Int64Array&>(*grouped.order);
  std::vector<int64_t> inverse(static_cast<size_t>(order.length()));
  for (int64_t j = 0; j < order.length(); ++j) inverse[static_cast<size_t>(order.Value(j))] = j;
  arrow::Int64Builder builder;
  FRAME_RETURN_NOT_OK(builder.AppendValues(inverse));
  FRAME_ASSIGN_OR_RETURN(auto idx, builder.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(*in_group_order, *idx));
  return Evaluated{Series(probe.series.name(), out), false};
}

}  // namespace

Result<Series> eval_per_group(const Expr& expr, const GroupedFrame& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto fast, fast_group_agg(expr, groups));
  if (fast) return std::move(*fast);
  uint32_t count = groups.count();
  // The empty table fixes the result's type and kind when there are no
  // groups, and names it.
  BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(expr, DataFrame(groups.sorted.table()->Slice(0, 0))));
  std::vector<std::shared_ptr<arrow::Array>> parts;
  parts.reserve(count);
  bool scalar = probe.scalar;
  for (uint32_t g = 0; g < count; ++g) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(expr, groups.group(g)));
    scalar = v.scalar;
    BRUMO_ASSIGN_OR_RETURN(auto part, one_array(v.series));
    if (scalar && part->length() != 1)
      return BrumoErr::Err("an aggregation in a group gave " + std::to_string(part->length()) + " values");
    parts.push_back(std::move(part));
  }
  auto type = first_real_type(parts, probe.series.type());
  const std::string& name = probe.series.name();
  if (scalar) {
    BRUMO_ASSIGN_OR_RETURN(auto out, concat_arrays(parts, type));
    return Series(name, out);
  }
  std::vector<bool> valid(parts.size(), true);
  BRUMO_ASSIGN_OR_RETURN(auto out, make_list(parts, valid, type));
  return Series(name, out);
}

Result<Evaluated> eval_window(const ExprNode& n, const DataFrame& df) {
  if (!n.order_by.empty()) return BrumoErr::NotYetImplemented("over with order_by");
  int64_t height = df.height();
  std::vector<Series> keys;
  for (const auto& p : n.partition_by) {
    BRUMO_ASSIGN_OR_RETURN(auto k, eval_expr(p, df));
    BRUMO_ASSIGN_OR_RETURN(auto full, broadcast_to(k, height));
    keys.push_back(std::move(full));
  }
  BRUMO_ASSIGN_OR_RETURN(auto groups, dense_group_ids(keys, height));
  if (groups.count == 0) return window_without_groups(n, df);
  const std::span<const uint32_t> ids(groups.ids.data(), groups.ids.size());
  BRUMO_ASSIGN_OR_RETURN(auto fast, by_accumulators(n.inputs[0], df, groups, false));
  if (fast) {
    // One value per group, numbered like the rows' group ids.
    BRUMO_ASSIGN_OR_RETURN(auto spread, take_rows(*fast, ids));
    return Evaluated{std::move(spread), false};
  }
  if (!fast_paths_on()) return window_group_by_group(n, df, groups);
  BRUMO_ASSIGN_OR_RETURN(auto mixed, window_by_ids(n.inputs[0], df, groups));
  if (mixed) return Evaluated{std::move(*mixed), false};
  return window_by_segments(n.inputs[0], df, groups);
}

}  // namespace brumo::frame
