// Row-wise expressions over a large table, a morsel per task on the pool,
// the pieces' values joined back into one column. Only the columns the
// expression reads are sliced, and text views are made plain per morsel,
// never for the whole column at once.
#pragma once

#include <optional>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// The expression's value, or nullopt when it is not one to cut into
// morsels (not row-wise, a constant, a plain column, a table of few rows)
// or when a morsel failed: the caller then evaluates the whole table at
// once, which gives the error exactly as it always has.
std::optional<Evaluated> eval_in_morsels(const Expr& e, const DataFrame& df);

// A sum, least or greatest value of a row-wise integer expression over a
// large table, each morsel reduced where its values are computed and the
// morsels' results reduced in turn. nullopt for any other aggregate or
// type, or when a morsel failed: the caller evaluates the whole table.
std::optional<Evaluated> reduce_in_morsels(const ExprNode& agg, const DataFrame& df);

// An operator or a conditional applied, a morsel per task, to inputs
// evaluated already over the whole table (a window's values, say): the
// same node over columns of those inputs. nullopt when they are not of one
// length (one-row inputs aside), too short to cut, or a morsel failed.
std::optional<Evaluated> binary_in_morsels(const ExprNode& n, const Evaluated& left, const Evaluated& right);
std::optional<Evaluated> when_in_morsels(const std::vector<Evaluated>& conditions, const std::vector<Evaluated>& values,
                                         const Evaluated& otherwise);

// Whether a table has enough rows to cut into morsels.
bool worth_morsels(int64_t height);

}  // namespace brumo::frame
