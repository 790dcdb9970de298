/*
 * Picks the scan by the kind of the from value. Partition keys matter just to a partitioned table
 * and the order just to a DataFrame.
 */
#include "query/query_source.h"

namespace brumo {

Result<QuerySource> query_source_frame(const OmbraObj& from, const std::vector<int32_t>& keys,
                                       const SourceOrder* order) {
  if (const auto* df = from.get_if<Kind::DataFrame>()) {
    auto scan = frame::LazyFrame::scan(*df);
    if (order != nullptr) {
      std::vector<frame::Expr> by;
      for (const auto& name : order->columns) by.push_back(frame::col(name));
      // The sort takes one direction per column, so the single flag is repeated to match the
      // column count.
      scan = scan.sort(std::move(by), std::vector<bool>(order->columns.size(), order->descending), false);
    }
    return QuerySource{std::move(scan), df->column_names()};
  }
  if (const auto* table = from.get_if<Kind::ParDataFrame>()) return partitioned_source_frame(**table, keys);
  return BrumoErr::EvalErr("not support query on type '" + type_name(from) + "'");
}

}  // namespace brumo
