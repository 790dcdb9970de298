// Expression functions of the math built-ins: the column kernels of
// float_math applied to evaluated inputs.
#include "frame/expr/expr_eval_math.h"

#include <arrow/api.h>

#include <cmath>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/ewm.h"
#include "frame/kernels/float_math.h"
#include "frame/kernels/order_stats.h"
#include "frame/kernels/rolling.h"
#include "frame/kernels/search_sorted.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace {

// A result of several inputs stands for every row only if all of them do. One real column among
// them makes the result a column. Callers check the number of inputs first, since an empty vector
// would give true.
bool all_scalar(const std::vector<Evaluated>& in) {
  for (const auto& v : in)
    if (!v.scalar) return false;
  return true;
}

}  // namespace

// One function serves every name that find_float_fn knows, as the node's own name picks the
// kernel. A name it lacks is reported as not yet implemented, before the input is touched.
Result<Evaluated> fn_float_math(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  const FloatFn* fn = find_float_fn(n.name);
  if (!fn) return BrumoErr::NotYetImplemented(n.name);
  // The result is tested by hand rather than with the usual macro, so that the kernel's error can
  // be replaced by one naming the function and the column's type.
  auto out = series_float_fn(in[0].series, *fn);
  // A column with no float form (dates, times, texts the cast refuses).
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr(n.name, dtype_display(*in[0].series.type()));
  return Evaluated{std::move(*out), in[0].scalar};
}

Result<Evaluated> fn_log(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  auto out = series_log_base(in[0].series, in[1].series);
  // Only a first input that is neither integer nor floating is reported as an unsupported type.
  // With a numeric one the cause may lie elsewhere, such as in the second input, so the kernel's
  // own error is passed on below.
  if (!out.ok() && !arrow::is_integer(in[0].series.type()->id()) && !arrow::is_floating(in[0].series.type()->id()))
    return BrumoErr::UnsupportedUnaryOpErr(n.name, dtype_display(*in[0].series.type()));
  if (!out.ok()) return out.error();
  return Evaluated{std::move(*out), all_scalar(in)};
}

Result<Evaluated> fn_pow(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_pow(in[0].series, in[1].series));
  return Evaluated{std::move(out), all_scalar(in)};
}

Result<Evaluated> fn_round(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  // The number of decimals is an option, not an input, so one number holds for the whole column.
  BRUMO_ASSIGN_OR_RETURN(auto out, series_round(in[0].series, option_i64(n.options, "decimals", 0)));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_abs(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_abs(in[0].series));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_is_null(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_is_null(in[0].series));
  return Evaluated{std::move(out), in[0].scalar};
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Evaluated> fn_rolling(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes 1 input, got " + std::to_string(in.size()));
  // The name picks the statistic, so all rolling functions share this body and differ only in
  // `stat`.
  auto stat = rolling_stat_named(n.name);
  if (!stat) return BrumoErr::NotYetImplemented(n.name);
  RollingOptions options;
  options.window = static_cast<uint64_t>(option_i64(n.options, "window_size", 1));
  options.min_periods = static_cast<uint64_t>(option_i64(n.options, "min_periods", 1));
  // The default here is 0, while fn_corr defaults its `ddof` to 1.
  options.ddof = static_cast<int>(option_i64(n.options, "ddof", 0));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_rolling(in[0].series, *stat, options));
  // The result is marked as a column even for a scalar input, so it is checked against the table's
  // height rather than repeated to it.
  return Evaluated{std::move(out), false};
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Evaluated> fn_ewm(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes 1 input, got " + std::to_string(in.size()));
  auto stat = ewm_stat_named(n.name);
  if (!stat) return BrumoErr::NotYetImplemented(n.name);
  // A missing `alpha` counts as 0.5. As in fn_rolling, the result is a column whatever the input's
  // flag.
  BRUMO_ASSIGN_OR_RETURN(auto out, series_ewm(in[0].series, *stat, option_f64(n.options, "alpha", 0.5)));
  return Evaluated{std::move(out), false};
}

// The percentile arrives as a second evaluated input, not as an option, so it may be any
// expression that gives exactly one row. The result is a single float64 under the first input's
// name.
Result<Evaluated> fn_quantile(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  if (in[1].series.length() != 1) return BrumoErr::Err("the percentile of 'quantile' must be one value");
  // The cast lets an integer percentile such as 1 work, and it is what makes the downcast to
  // DoubleScalar below valid.
  BRUMO_ASSIGN_OR_RETURN(auto q_series, series_cast_lenient(in[1].series, arrow::float64()));
  FRAME_ASSIGN_OR_RETURN(auto q_scalar, q_series.data()->GetScalar(0));
  // Tested after the cast, so that a null is caught whether it was in the input or came from the
  // cast, and before `value` is read, which means nothing for a null scalar.
  if (!q_scalar->is_valid) return BrumoErr::Err("the percentile of 'quantile' must not be null");
  const double q = static_cast<const arrow::DoubleScalar&>(*q_scalar).value;
  BRUMO_ASSIGN_OR_RETURN(auto value, series_quantile(in[0].series, q));
  arrow::DoubleBuilder builder;
  // When the kernel finds no quantile the result is null, not an error.
  FRAME_RETURN_NOT_OK(value ? builder.Append(*value) : builder.AppendNull());
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  // Marked scalar: it is repeated to a table's height, and a group-by gets one value per group
  // instead of a list.
  return Evaluated{Series(in[0].series.name(), out), true};
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Evaluated> fn_search_sorted(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  // Any value other than "right" selects the left side, as does a missing option.
  const auto side = option_str(n.options, "side", "left") == "right" ? SearchSide::Right : SearchSide::Left;
  BRUMO_ASSIGN_OR_RETURN(auto out, series_search_sorted(in[0].series, in[1].series, side));
  // The flag follows the second input alone, whatever the first one is: looking up a literal gives
  // one position that can be repeated to every row.
  return Evaluated{std::move(out), in[1].scalar};
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Evaluated> fn_top_k(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  // The cast to int64 must come before the downcast to Int64Scalar below, which is unchecked.
  BRUMO_ASSIGN_OR_RETURN(auto k_series, series_cast_lenient(in[1].series, arrow::int64()));
  if (k_series.length() != 1) return BrumoErr::Err("k of 'top_k' must be one value");
  FRAME_ASSIGN_OR_RETURN(auto k, k_series.data()->GetScalar(0));
  if (!k->is_valid) return BrumoErr::Err("k of 'top_k' must not be null");
  BRUMO_ASSIGN_OR_RETURN(auto out, series_top_k(in[0].series, static_cast<const arrow::Int64Scalar&>(*k).value,
                                                 option_bool(n.options, "descending", false)));
  // Even a `k` of 1 gives a column, so a group-by gets a list per group and not a bare value.
  return Evaluated{std::move(out), false};
}

Result<Evaluated> fn_corr(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  const bool pearson = option_str(n.options, "method", "pearson") == "pearson";
  // One kernel computes both statistics, and `pearson` tells it which. Pearson is used when no
  // method is given.
  BRUMO_ASSIGN_OR_RETURN(auto value, series_dependence(in[0].series, in[1].series,
                                                       pearson ? Dependence::Pearson : Dependence::Covariance,
                                                       static_cast<int>(option_i64(n.options, "ddof", 1))));
  arrow::DoubleBuilder builder;
  // A missing result becomes NaN here, where fn_quantile gives null. Code that tests for null will
  // not see it.
  FRAME_RETURN_NOT_OK(builder.Append(value.value_or(std::nan(""))));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return Evaluated{Series(in[0].series.name(), out), true};
}

Result<Evaluated> fn_mode(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes 1 input, got " + std::to_string(in.size()));
  // The kernel returns a row position rather than a value, so the answer can be sliced from the
  // column in its own type, without a builder for each type.
  BRUMO_ASSIGN_OR_RETURN(auto position, series_mode_position(in[0].series));
  const Series& s = in[0].series;
  // Without a position the result has no rows, so it can't be marked scalar: a scalar must be one
  // row long.
  if (!position) return Evaluated{Series(s.name(), s.data()->Slice(0, 0)), false};
  return Evaluated{Series(s.name(), s.data()->Slice(*position, 1)), true};
}

Result<Evaluated> fn_rank(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes 1 input, got " + std::to_string(in.size()));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_rank_ordinal(in[0].series));
  // Marked as a column, since a rank belongs to its own row and must not be repeated to others.
  return Evaluated{std::move(out), false};
}

}  // namespace brumo::frame
