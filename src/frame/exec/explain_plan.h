// A plan's text as it will run: the steps as the plan's own text gives
// them, and under each scan what collecting reads of it: how many files
// (the first and the last named), the columns the steps above need, and
// the conditions the reading itself applies.
#pragma once

#include <string>

#include "frame/expr/lazy_frame.h"

namespace brumo::frame {

std::string explain_plan(const LazyFrame& plan);

}  // namespace brumo::frame
