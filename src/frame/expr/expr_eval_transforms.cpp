/*
 * Connects expression nodes and aggregations to column kernels. Each fn_ function checks its input
 * count, passes the input series to a kernel and wraps the result as an Evaluated, while each agg_
 * function reduces one column to a one-row array. Results carry over the scalar flag of the first
 * input, except where explode unpacks lists, since that can change the row count. Failed checks
 * and kernel errors go back to the caller as a Result.
 */
#include "frame/expr/expr_eval_transforms.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <optional>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/kernels/collection_transforms.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// The one integer an input must give (null for a null literal).
Result<std::optional<int64_t>> one_int(const Evaluated& v, const std::string& what) {
  const auto& s = v.series;
  // The null type is let through so that an untyped null literal reaches the validity test below
  // and comes back as nullopt instead of an error. Booleans count as integers, true giving 1.
  if (s.length() != 1 || !(arrow::is_integer(s.type()->id()) || s.type()->id() == arrow::Type::BOOL ||
                           s.type()->id() == arrow::Type::NA))
    return BrumoErr::Err(what + " must be one integer, got " + std::to_string(s.length()) + " values of type " +
                         s.type()->ToString());
  FRAME_ASSIGN_OR_RETURN(auto cell, s.data()->GetScalar(0));
  if (!cell->is_valid) return std::optional<int64_t>();
  // Widening first lets the one cast to Int64Scalar on the next line serve each accepted integer
  // width and bool.
  FRAME_ASSIGN_OR_RETURN(auto wide, cell->CastTo(arrow::int64()));
  return std::optional<int64_t>(static_cast<const arrow::Int64Scalar&>(*wide).value);
}

Result<std::shared_ptr<arrow::Array>> one_value(const std::shared_ptr<arrow::Scalar>& cell) {
  FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*cell, 1));
  return a;
}

Result<std::shared_ptr<arrow::Array>> one_double(std::optional<double> x) {
  // A missing value becomes a float64 null, so the result column has the same type with or without
  // a value.
  if (!x) return one_value(arrow::MakeNullScalar(arrow::float64()));
  return one_value(std::make_shared<arrow::DoubleScalar>(*x));
}

}  // namespace

Result<Evaluated> fn_sign(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  if (!is_numeric_type(*in[0].series.type()))
    return BrumoErr::Err("sign is not supported for a column of type " + in[0].series.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto out, series_sign(in[0].series));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_clip(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 3));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_clip(in[0].series, in[1].series, in[2].series));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_is_in(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_is_in(in[0].series, in[1].series));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_shift(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto by, one_int(in[1], "the shift count"));
  // A null count gives a column of nulls that keeps the input's name, type and length; it is not
  // treated as a shift by zero.
  if (!by) {
    FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(in[0].series.type(), in[0].series.length()));
    return Evaluated{Series(in[0].series.name(), nulls), in[0].scalar};
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, series_shift(in[0].series, *by));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_cumulative(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  // Count is the fallback: a node name that matches none of the four below, cum_count among them,
  // counts.
  Cumulative kind = Cumulative::Count;
  if (n.name == "cum_max") kind = Cumulative::Max;
  else if (n.name == "cum_min") kind = Cumulative::Min;
  else if (n.name == "cum_sum") kind = Cumulative::Sum;
  else if (n.name == "cum_prod") kind = Cumulative::Prod;
  Series input = in[0].series;
  const bool reverse = option_bool(n.options, "reverse", false);
  // Accumulating from the last row is done by reversing, running forward and reversing back, so
  // both reversals are needed to keep rows in place. With cum_sum, [1, 2, 3] becomes [3, 2, 1],
  // then [3, 5, 6], then [6, 5, 3].
  if (reverse) { BRUMO_ASSIGN_OR_RETURN(input, series_reverse(input)); }
  BRUMO_ASSIGN_OR_RETURN(auto out, series_cumulative(input, kind));
  if (reverse) { BRUMO_ASSIGN_OR_RETURN(out, series_reverse(out)); }
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_reverse(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_reverse(in[0].series));
  return Evaluated{std::move(out), in[0].scalar};
}

Result<Evaluated> fn_shuffle(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  // Without a seed option the seed is 0, not a random one. A negative seed wraps around, -1 giving
  // the largest uint64_t.
  const auto seed = static_cast<uint64_t>(option_i64(n.options, "seed", 0));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_shuffle(in[0].series, seed));
  return Evaluated{std::move(out), in[0].scalar};
}

// Every element of a list column a row of its own; an empty or missing
// list gives one null row. Other columns are already flat.
Result<Evaluated> fn_explode(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  const Series& s = in[0].series;
  const auto id = s.type()->id();
  if (id != arrow::Type::LIST && id != arrow::Type::LARGE_LIST) return Evaluated{s, in[0].scalar};
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(s));
  // Both list types are brought to 64-bit offsets so that one loop handles them.
  FRAME_ASSIGN_OR_RETURN(auto lists, cp::Cast(*array, arrow::large_list(s.type()->field(0)->type())));
  const auto& l = static_cast<const arrow::LargeListArray&>(*lists);
  arrow::Int64Builder rows;
  for (int64_t i = 0; i < l.length(); ++i) {
    // These offsets and l.values() both refer to the whole child array, even when the list array
    // is a slice, so start + k can index it directly. Flatten() would not keep these positions.
    const int64_t start = l.value_offset(i), length = l.value_length(i);
    // Take turns a null index into a null row. The lists [[7, 8], [], null] give the indexes [0,
    // 1, null, null] and so the rows 7, 8, null, null.
    if (l.IsNull(i) || length == 0) {
      FRAME_RETURN_NOT_OK(rows.AppendNull());
      continue;
    }
    for (int64_t k = 0; k < length; ++k) FRAME_RETURN_NOT_OK(rows.Append(start + k));
  }
  FRAME_ASSIGN_OR_RETURN(auto index, rows.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(l.values()), arrow::Datum(index)));
  return Evaluated{Series(s.name(), out.make_array()), false};
}

Result<std::shared_ptr<arrow::Array>> agg_product(const Series& in, const ExprOptions&) {
  if (!is_numeric_type(*in.type()) && in.type()->id() != arrow::Type::BOOL)
    return BrumoErr::Err("product is not supported for a column of type " + in.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto cell, series_product(in));
  return one_value(cell);
}

Result<std::shared_ptr<arrow::Array>> agg_kurtosis(const Series& in, const ExprOptions& options) {
  if (!is_numeric_type(*in.type()))
    return BrumoErr::Err("kurtosis is not supported for a column of type " + in.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto g2, series_kurtosis(in));
  if (g2 && !option_bool(options, "bias", true)) {
    // The sample correction needs four values; with fewer there is none.
    const double count = static_cast<double>(in.length() - in.null_count());
    // At two or three values the divisor below would be zero.
    if (count < 4) return one_double(std::nullopt);
    // For 1, 2, 3, 4 the uncorrected excess is -1.36, and (5 * -1.36 + 6) * 3 / (2 * 1) gives
    // -1.2.
    g2 = ((count + 1) * *g2 + 6) * (count - 1) / ((count - 2) * (count - 3));
  }
  // The correction above works on the excess form, where a normal distribution has 0, so the 3 may
  // be added only after it.
  if (g2 && !option_bool(options, "fisher", true)) *g2 += 3.0;
  return one_double(g2);
}

}  // namespace brumo::frame
