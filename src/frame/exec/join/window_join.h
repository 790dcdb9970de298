// The window join of two collected tables (the built-in `wj`).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

struct WindowJoin {
  std::vector<std::string> by;  // columns both tables match on
  std::string time;             // the second table's time column
  std::string start, end;       // the first table's window bounds
  std::vector<Expr> aggs;       // aggregates per window; none: the rows
};

// For every row of `left`, the rows of `right` whose time lies in the row's
// window [start, end) among those with its by values, or their aggregates.
Result<DataFrame> window_join(const DataFrame& left, const DataFrame& right, const WindowJoin& join);

}  // namespace brumo::frame
