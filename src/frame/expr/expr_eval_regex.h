// Evaluation of the text-search functions of expr_text_search.h. A bad
// pattern fails the evaluation.
#pragma once

#include <vector>

#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_text_search.h"

namespace brumo::frame {

Result<Evaluated> fn_str_contains(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
Result<Evaluated> fn_str_count_matches(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

}  // namespace brumo::frame
