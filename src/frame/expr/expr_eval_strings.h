// Evaluation of the text expressions of expr_strings.h.
#pragma once

#include <vector>

#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

Result<Evaluated> fn_str_case(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
// The second input is the character set: one text, or null for white space.
Result<Evaluated> fn_str_strip_chars(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
// The second input is the width: one integer, not null.
Result<Evaluated> fn_str_pad(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
// Pattern and replacement must each be one text; a null in either gives an all-null column.
Result<Evaluated> fn_str_replace(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
Result<Evaluated> fn_str_concat(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

Result<Evaluated> fn_list_join(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
Result<Evaluated> fn_str_split(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

}  // namespace brumo::frame
