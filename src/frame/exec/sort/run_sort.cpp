// The sort step: rows reordered by the sort keys, stable among equals;
// under a limit, only the rows the limit keeps (from the start or the
// end) are put in order.
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/kernels/sort/sort_column.h"

namespace brumo::frame {

Result<DataFrame> run_sort(const DataFrame& df, const PlanNode& n, std::optional<int64_t> limit, bool from_end) {
  // Keys read text views as they are stored.
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(n.exprs, df, /*columns_as_stored=*/true));
  if (keys.empty()) return df;
  std::vector<SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto full, broadcast_to(Evaluated{keys[i], true}, df.height()));
    // One direction for every key, or one per key (keys past the list
    // ascending).
    bool desc = n.descending.empty() ? false : n.descending[std::min(i, n.descending.size() - 1)];
    if (n.descending.size() > 1 && i >= n.descending.size()) desc = false;
    sort_keys.push_back(SortKey{full.data(), SortOrder{desc, n.nulls_last}});
  }
  return sort_frame(df, sort_keys, limit, from_end);
}

}  // namespace brumo::frame
