// Folding a column into rows of equal length, and the expressions that
// reshape and rotate query columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// "cannot reshape len {} into shape [{}, {}]".
std::string reshape_error(uint64_t length, const std::vector<int64_t>& dims);

// A list column of `rows` rows, row r holding the `cols` values from r *
// cols on. rows * cols must be the column's length and neither negative.
Result<Series> series_reshape(const Series& values, int64_t rows, int64_t cols);

// The positions (ascending, 0-based) of the true values of a boolean
// column; nulls count as false.
Result<Series> true_positions(const Series& mask);

inline constexpr const char* kReshape = "reshape";
inline constexpr const char* kConcatRows = "concat_rows";

// The column folded by the dimensions (a negative one inferred from the
// length): one dimension keeps the column, two give a list column.
Result<Expr> reshape(Expr input, std::vector<int64_t> dims);

// The rows of every input one after the other.
Expr concat_rows(std::vector<Expr> inputs);

Result<Evaluated> fn_reshape(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);
Result<Evaluated> fn_concat_rows(const ExprNode& node, std::vector<Evaluated>& inputs, const DataFrame& df);

}  // namespace brumo::frame
