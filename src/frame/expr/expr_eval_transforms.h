// Expression functions and aggregations of the collection built-ins
// (sign, clip, membership, shifts, running aggregates, reordering,
// product and kurtosis), registered by name in the evaluator's tables.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <vector>

#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

Result<Evaluated> fn_sign(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_clip(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_is_in(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_shift(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// cum_max, cum_min, cum_sum, cum_prod and cum_count, by the node's name.
Result<Evaluated> fn_cumulative(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_reverse(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_shuffle(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_explode(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

Result<std::shared_ptr<arrow::Array>> agg_product(const Series& in, const ExprOptions& options);
Result<std::shared_ptr<arrow::Array>> agg_kurtosis(const Series& in, const ExprOptions& options);

}  // namespace brumo::frame
