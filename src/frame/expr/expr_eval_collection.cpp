/*
 * Evaluates collection functions by checking a node's inputs, reading its period or options and
 * handing the first input to a series kernel. Each fn_ function calls want_inputs before it
 * indexes the input vector, then wraps the kernel's series in an Evaluated, which fn_sort_column
 * does itself and the others leave to column_result. Requests the kernels take no parameter for,
 * such as a diff over two rows, end in a NotYetImplemented error. agg_skew stands apart: it takes
 * a series and returns a one-row array.
 */
#include "frame/expr/expr_eval_collection.h"

#include <arrow/api.h>

#include <string>

#include "frame/column/arrow_status.h"
#include "frame/column/sorted_marks.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/kernels/collection_transforms.h"

namespace brumo::frame {
namespace {

// The period input: one integer.
Result<int64_t> period_of(const ExprNode& n, const Evaluated& v) {
  // The length test must come before GetScalar(0), which needs a row. An untyped null column fails
  // here too, as its type is no integer; a null of an integer type gets the message below.
  if (v.series.length() != 1 || !arrow::is_integer(v.series.type()->id()))
    return BrumoErr::Err("the period of '" + n.name + "' must be one integer");
  FRAME_ASSIGN_OR_RETURN(auto scalar, v.series.data()->GetScalar(0));
  if (!scalar->is_valid) return BrumoErr::Err("the period of '" + n.name + "' must not be null");
  // Widening first makes the cast to Int64Scalar valid for every integer width.
  FRAME_ASSIGN_OR_RETURN(auto wide, scalar->CastTo(arrow::int64()));
  return static_cast<const arrow::Int64Scalar&>(*wide).value;
}

// Passes a kernel's error on, or marks its series as a column, even when the input was a scalar.
Result<Evaluated> column_result(Result<Series> out) {
  if (!out.ok()) return out.error();
  return Evaluated{std::move(*out), false};
}

}  // namespace

Result<Evaluated> fn_shift_rows(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(int64_t by, period_of(n, in[1]));
  return column_result(series_shift(in[0].series, by));
}

Result<Evaluated> fn_row_diff(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(int64_t by, period_of(n, in[1]));
  // series_diff takes no period, so any other value has to stop here.
  if (by != 1) return BrumoErr::NotYetImplemented("diff with a period other than 1");
  return column_result(series_diff(in[0].series));
}

Result<Evaluated> fn_row_pct_change(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(int64_t by, period_of(n, in[1]));
  if (by != 1) return BrumoErr::NotYetImplemented("pct_change with a period other than 1");
  return column_result(series_pct_change(in[0].series));
}

Result<Evaluated> fn_fill_direction(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  // Serves two names: every name but "forward_fill" fills backward.
  return column_result(series_fill_direction(in[0].series, n.name == "forward_fill"));
}

Result<Evaluated> fn_interpolate(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  std::string method = option_str(n.options, "method", "linear");
  if (method != "linear") return BrumoErr::NotYetImplemented("interpolation method " + method);
  return column_result(series_interpolate_linear(in[0].series));
}

Result<Evaluated> fn_sort_column(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  if (option_bool(n.options, "nulls_last", false)) return BrumoErr::NotYetImplemented("sort with nulls last");
  const bool descending = option_bool(n.options, "descending", false);
  BRUMO_ASSIGN_OR_RETURN(auto out, series_sorted(in[0].series, descending));
  // The mark must name the direction given to series_sorted, or it would claim an order the rows
  // don't have.
  mark_sorted(out, descending ? SortMark::Descending : SortMark::Ascending);
  // Sorting keeps the row count, so the input's scalar flag still holds.
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_rolling_quantile(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  const int64_t window = option_i64(n.options, "window_size", 1);
  return column_result(
      series_rolling_quantile(in[0].series, option_f64(n.options, "quantile", 0.5), static_cast<uint64_t>(window)));
}

Result<std::shared_ptr<arrow::Array>> agg_skew(const Series& input, const ExprOptions& options) {
  if (!option_bool(options, "bias", true)) return BrumoErr::NotYetImplemented("unbiased skew");
  BRUMO_ASSIGN_OR_RETURN(auto skew, series_skew(input));
  arrow::DoubleBuilder builder;
  // No skewness still gives one row, holding null.
  if (skew) {
    FRAME_RETURN_NOT_OK(builder.Append(*skew));
  } else {
    FRAME_RETURN_NOT_OK(builder.AppendNull());
  }
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  return out;
}

}  // namespace brumo::frame
