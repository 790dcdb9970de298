// Evaluation of the row-wise set operations of expr_set_ops.h.
#pragma once

#include <vector>

#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

Result<Evaluated> fn_set_union(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

}  // namespace brumo::frame
