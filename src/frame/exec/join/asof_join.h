// The as-of join of two collected tables: for every left row the last
// right row at or before its key (the last of the join keys) among the
// right rows whose other keys match exactly.
#pragma once

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/lazy_frame.h"

namespace brumo::frame {

Result<DataFrame> asof_join(const DataFrame& left, const DataFrame& right, const PlanNode& node);

}  // namespace brumo::frame
