// An update of a column under a condition (`when(c, v).otherwise(col)`
// named as that column): the rows the condition keeps are found as a
// selection, the new value is evaluated for those rows only, and the column
// is copied once with the new values written over the kept rows, a morsel
// per task, instead of evaluating the value and the condition over every
// row and choosing between them.
#pragma once

#include <optional>

#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// The updated column; nothing when the expression is not such an update,
// when the new values are not of the column's own fixed-width type, or when
// anything fails (the whole-table evaluation then reports it as it should).
std::optional<Series> update_where(const Expr& e, const DataFrame& df);

}  // namespace brumo::frame
