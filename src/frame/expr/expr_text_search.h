// Expressions that search texts with regular expressions, row by row.
#pragma once

#include "frame/expr/expr.h"

namespace brumo::frame {

inline constexpr const char* kStrContains = "str.contains";
inline constexpr const char* kStrCountMatches = "str.count_matches";

// Per row, whether the pattern is found in the string (the pattern taken
// as plain text when `literal`). `strict` is recorded in the tree; the
// evaluator has only the strict form: a pattern that does not compile
// fails the evaluation.
Expr str_contains(Expr strings, Expr pattern, bool literal, bool strict);

// Per row, the number of non-overlapping matches of the pattern, as u32.
Expr str_count_matches(Expr strings, Expr pattern, bool literal);

}  // namespace brumo::frame
