// The as-of join of two collected tables: for every left row the last
// right row at or before its key (the last of the join keys) among the
// right rows whose other keys match exactly.
#pragma once

#include "frame/dataframe.h"
#include "frame/lazy_frame.h"
#include "value/result.h"

namespace brumo::frame {

Result<DataFrame> asof_join(const DataFrame& left, const DataFrame& right, const PlanNode& node);

}  // namespace brumo::frame
