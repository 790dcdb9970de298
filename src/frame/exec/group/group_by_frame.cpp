// The group-by step: key columns first (one row per group, groups in the
// order their first row appears), then each aggregation per group. An
// expression that does not aggregate gives the group's values as a list.
#include <optional>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/group_aggregate.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/key_rows.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"

namespace brumo::frame {
Result<DataFrame> group_by_frame(const DataFrame& df, const PlanNode& node) {
  // Key columns are grouped as stored: text views are read as views.
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(node.keys, df, /*columns_as_stored=*/true));
  BRUMO_ASSIGN_OR_RETURN(keys, broadcast_outputs(std::move(keys), df.height()));
  BRUMO_ASSIGN_OR_RETURN(auto groups, dense_group_ids(keys, df.height()));

  // Each group's first row gives its key values, a key per task.
  std::vector<std::optional<Result<Series>>> gathered(keys.size());
  parallel_for(keys.size(), [&](size_t k) {
    gathered[k].emplace(key_rows(keys[k], groups.first_rows));
    return true;
  });
  std::vector<Series> columns;
  std::vector<std::string> key_names;
  for (size_t k = 0; k < keys.size(); ++k) {
    BRUMO_ASSIGN_OR_RETURN(auto values, std::move(*gathered[k]));
    columns.push_back(std::move(values));
    key_names.push_back(keys[k].name());
  }
  // Selectors among the aggregations leave the key columns out.
  BRUMO_ASSIGN_OR_RETURN(auto aggs, expand_exprs(node.exprs, df.column_names(), key_names));
  BRUMO_ASSIGN_OR_RETURN(auto results, aggregate_groups(df, groups, aggs));
  for (size_t i = 0; i < aggs.size(); ++i) {
    const Expr& e = aggs[i];
    Series& s = results[i];
    std::string name = e.output_name();
    if (name.empty()) name = s.name().empty() ? e.node().name : s.name();
    columns.push_back(s.rename(std::move(name)));
  }
  if (columns.empty()) return DataFrame();
  BRUMO_TRY(distinct_names(columns));
  return DataFrame::from_columns(columns);
}

}  // namespace brumo::frame
