// Set operations between list columns, row by row.
#pragma once

#include "frame/expr/expr.h"

namespace brumo::frame {

// The function name of the row-wise union in expression trees.
inline constexpr const char* kSetUnion = "set_union";

// Per row, the distinct values of the first list followed by those of the
// second that the first lacks; a null list on either side gives null.
Expr set_union(Expr first, Expr second);

}  // namespace brumo::frame
