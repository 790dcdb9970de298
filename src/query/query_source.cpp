#include "query/query_source.h"

namespace brumo {

Result<QuerySource> query_source_frame(const OmbraObj& from, const std::vector<int32_t>& keys) {
  if (const auto* df = from.get_if<Kind::DataFrame>())
    return QuerySource{frame::LazyFrame::scan(*df), df->column_names()};
  if (const auto* table = from.get_if<Kind::ParDataFrame>()) return partitioned_source_frame(**table, keys);
  return BrumoErr::EvalErr("not support query on type '" + type_name(from) + "'");
}

}  // namespace brumo
