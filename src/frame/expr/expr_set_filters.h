// Row-wise set difference and intersection of list columns, and the closed
// range test, as expressions.
#pragma once

#include <vector>

#include "frame/expr/expr.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

inline constexpr const char* kSetDifference = "set_difference";
inline constexpr const char* kSetIntersection = "set_intersection";
inline constexpr const char* kIsBetween = "is_between";

// Per row, the distinct values of the first list that the second lacks
// (difference) or holds (intersection), in the first list's order; a null
// list on either side gives null. A column that holds no lists counts as
// one-element lists.
Expr set_difference(Expr first, Expr second);
Expr set_intersection(Expr first, Expr second);

// Per row lower <= value <= upper (series_between).
Expr is_between(Expr value, Expr lower, Expr upper);

Result<Evaluated> fn_set_filter(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
Result<Evaluated> fn_is_between(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

}  // namespace brumo::frame
