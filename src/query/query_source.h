// The lazy frame a query reads, made from its from value, with the
// source's column names (which turn into column expressions inside the
// query's items).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/expr/lazy_frame.h"
#include "value/ombra_obj.h"
#include "value/partitioned_df.h"

namespace brumo {

// A sort of a query's source by named columns, all in one direction,
// nulls first, equal keys in their order: the query reads the sorted rows.
struct SourceOrder {
  std::vector<std::string> columns;
  bool descending = false;
};

struct QuerySource {
  frame::LazyFrame frame;
  std::vector<std::string> column_names;
};

// A DataFrame is scanned in place (its columns shared); a partitioned
// table is scanned over the given partition keys; anything else is refused
// with EvalErr "not support query on type '{}'". With an order, a
// DataFrame is read sorted.
Result<QuerySource> query_source_frame(const OmbraObj& from, const std::vector<int32_t>& keys,
                                       const SourceOrder* order = nullptr);

// The scan of a partitioned table over the chosen partition keys (none,
// one key, an inclusive range of two, or exactly the listed keys).
Result<QuerySource> partitioned_source_frame(const PartitionedDataFrame& table, const std::vector<int32_t>& keys);

}  // namespace brumo
