// Expression shapes that queries build from their where, by and op items.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/expr/expr.h"

namespace brumo {

// ((w1 and w2) and w3) ...; the list must not be empty.
frame::Expr and_predicates(const std::vector<frame::Expr>& predicates);

// start and (not x1) and (not x2) ..., folded from the left.
frame::Expr and_not_predicates(const std::vector<frame::Expr>& negated, frame::Expr start);

// e evaluated per group of the by expressions and mapped back to the
// group's rows; a named e keeps its name.
Result<frame::Expr> update_by_expr(const frame::Expr& e, const std::vector<frame::Expr>& by);

// e on the rows where the predicate holds; elsewhere the column's old
// value when e writes an existing column, else null.
frame::Expr update_where_expr(const frame::Expr& e, const frame::Expr& predicate,
                              const std::vector<std::string>& column_names);

}  // namespace brumo
