// Turns a query, described by values, into a lazy plan over its source:
// a filter for the where items, a projection or an order-keeping group-by
// for a select, added or replaced columns for an update, removed rows or
// columns for a delete, and a row slice for a select's limit. The plan is
// returned unexecuted in lazy mode, else collected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/expr/lazy_frame.h"
#include "value/ombra_obj.h"

namespace brumo {

// The query word as a byte; words other than these have no plan.
inline constexpr uint8_t kQuerySelect = 0;
inline constexpr uint8_t kQueryUpdate = 1;
inline constexpr uint8_t kQueryDelete = 2;

struct QueryRequest {
  frame::LazyFrame source;
  uint8_t kind = kQuerySelect;
  // Query nodes give lists of evaluated items; the query built-ins give
  // their argument values as they are. An empty list is an absent clause.
  OmbraObj where;
  OmbraObj by;
  OmbraObj op;
  OmbraObj limit;  // read by select only; 0 is no limit
  std::vector<std::string> column_names;
  bool lazy = false;
};

// A LazyFrame value in lazy mode, else a DataFrame value.
Result<OmbraObj> evaluate_query(const QueryRequest& request);

// One item of a delete's column list as a column name: a text or symbol,
// a column reference, or an alias of one (the referenced column's name).
Result<std::string> delete_column_names(const OmbraObj& item);

}  // namespace brumo
