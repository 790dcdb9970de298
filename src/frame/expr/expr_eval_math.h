// Expression functions of the math built-ins, evaluated over whole columns.
#pragma once

#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// A one-argument float function named by the node ("sin", "exp", ...).
Result<Evaluated> fn_float_math(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (values, base): logarithm by the base.
Result<Evaluated> fn_log(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (base, exponent): power.
Result<Evaluated> fn_pow(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (values) rounded to the "decimals" option, halves to even.
Result<Evaluated> fn_round(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_abs(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
Result<Evaluated> fn_is_null(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

}  // namespace brumo::frame

namespace brumo::frame {

// "rolling_max", "rolling_mean", ...: a trailing-window statistic with the
// options "window_size" (read as an unsigned count), "min_periods" and
// "ddof".
Result<Evaluated> fn_rolling(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

}  // namespace brumo::frame

namespace brumo::frame {

// "ewm_mean", "ewm_var", "ewm_std" with the option "alpha".
Result<Evaluated> fn_ewm(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (values, percentile): one midpoint quantile.
Result<Evaluated> fn_quantile(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

}  // namespace brumo::frame

namespace brumo::frame {

// (sorted, values): insertion positions, option "side" ("left"/"right").
Result<Evaluated> fn_search_sorted(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

}  // namespace brumo::frame

namespace brumo::frame {

// (series, k): the k largest values, or the smallest with "descending".
Result<Evaluated> fn_top_k(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// (x, y): "method" "covariance" (with "ddof") or "pearson".
Result<Evaluated> fn_corr(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// The most frequent value (first to appear among equals), one row.
Result<Evaluated> fn_mode(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);
// Ordinal ranks, ascending.
Result<Evaluated> fn_rank(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame& df);

}  // namespace brumo::frame
