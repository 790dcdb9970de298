// Expression functions and aggregations of the collection built-ins:
// neighbours, null filling, interpolation, sorting, moving quantiles and
// skewness, evaluated over whole columns (or per group).
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <vector>

#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// (input, n): the input shifted by n rows.
Result<Evaluated> fn_shift_rows(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (input, n): the difference to the row n before; only n = 1.
Result<Evaluated> fn_row_diff(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (input, n): the percent change to the row n before; only n = 1.
Result<Evaluated> fn_row_pct_change(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// "forward_fill" and "backward_fill" (input): nulls filled from neighbours.
Result<Evaluated> fn_fill_direction(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (input), option "method" "linear".
Result<Evaluated> fn_interpolate(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (input), option "descending"; nulls first.
Result<Evaluated> fn_sort_column(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (input), options "window_size", "quantile" (midpoint, one value per window).
Result<Evaluated> fn_rolling_quantile(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

// The biased skewness of a column as a one-row f64 array.
Result<std::shared_ptr<arrow::Array>> agg_skew(const Series& input, const ExprOptions& options);

}  // namespace brumo::frame
