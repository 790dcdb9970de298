// The sort step: rows reordered by the sort keys, stable among equals;
// under a limit, only the rows the limit keeps (from the start or the
// end) are put in order.
#include <algorithm>
#include <new>

#include "frame/exec/filter/select_rows.h"
#include "frame/exec/gather/gather_selection.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/kernels/sort/sort_column.h"

namespace brumo::frame {
namespace {

Result<std::vector<SortKey>> sort_keys(const DataFrame& df, const PlanNode& n) {
  // Keys read text views as they are stored.
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(n.exprs, df, /*columns_as_stored=*/true));
  std::vector<SortKey> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto full, broadcast_to(Evaluated{keys[i], true}, df.height()));
    // One direction for every key, or one per key (keys past the list
    // ascending).
    bool desc = n.descending.empty() ? false : n.descending[std::min(i, n.descending.size() - 1)];
    if (n.descending.size() > 1 && i >= n.descending.size()) desc = false;
    out.push_back(SortKey{full.data(), SortOrder{desc, n.nulls_last}});
  }
  return out;
}

// The rows of the table that places among a selection's kept rows stand
// for.
std::vector<int64_t> rows_of_places(const Selection& s, const SortedRows& places) {
  const auto starts = s.starts();
  std::vector<int64_t> rows;
  rows.reserve(places.size());
  for (const uint32_t place : places) {
    const auto m = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), int64_t{place}) - starts.begin() - 1);
    const MorselRows& kept = s.morsels[m];
    const int64_t within = int64_t{place} - starts[m];
    rows.push_back(morsel_begin(m) + (kept.all ? within : int64_t{kept.rows[static_cast<size_t>(within)]}));
  }
  return rows;
}

}  // namespace

Result<DataFrame> run_sort(const DataFrame& df, const PlanNode& n, std::optional<int64_t> limit, bool from_end) {
  BRUMO_ASSIGN_OR_RETURN(auto keys, sort_keys(df, n));
  if (keys.empty()) return df;
  return sort_frame(df, keys, limit, from_end);
}

std::optional<Result<DataFrame>> run_sort_of_filter(const DataFrame& df, const Expr& predicate, const PlanNode& sort,
                                                    int64_t limit, bool from_end,
                                                    const std::optional<ColumnNeed>& need) {
  std::vector<std::string> key_names;
  for (const auto& e : sort.exprs)
    if (!read_columns(e, key_names)) return std::nullopt;
  if (key_names.empty()) return std::nullopt;
  for (const auto& name : key_names)
    if (!df.column(name)) return std::nullopt;
  try {
    auto selection = select_rows(df, predicate);
    if (!selection) return std::nullopt;
    const DataFrame columns = needed_columns(df, need);
    const auto result = [&]() -> Result<DataFrame> {
      BRUMO_ASSIGN_OR_RETURN(auto key_frame, gather_columns(df, key_names, *selection));
      BRUMO_ASSIGN_OR_RETURN(auto keys, sort_keys(key_frame, sort));
      if (keys.empty()) return BrumoErr::Err("a sort without keys");
      BRUMO_ASSIGN_OR_RETURN(SortedRows places, sort_rows(keys, key_frame.height(), limit, from_end));
      const auto rows = rows_of_places(*selection, places);
      std::vector<Series> out;
      for (const auto& c : columns.columns()) {
        BRUMO_ASSIGN_OR_RETURN(auto taken, take_rows(c, rows));
        out.push_back(std::move(taken));
      }
      return DataFrame::from_columns(out);
    };
    auto out = result();
    if (!out.ok()) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace brumo::frame
