// Weighted sums: Arrow's element-wise product and sum.
#include "frame/kernels/weighted.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// A half-precision column does not count here, so to_float sends it through series_to_float as it
// does an integer one.
bool is_float(const Series& s) {
  auto id = s.type()->id();
  return id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// Integers become floats by rounding, never refused or lost for their size.
Result<Series> to_float(const Series& s) {
  // A float column keeps its width: two f32 columns are multiplied as f32, and only the sum is
  // widened to f64.
  if (is_float(s)) return s;
  return series_to_float(s);
}

// The sum of a column as f64 (0 for a column without values).
Result<double> float_sum(const arrow::Datum& column) {
  cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/0);
  FRAME_ASSIGN_OR_RETURN(auto sum, cp::Sum(column, options));
  FRAME_ASSIGN_OR_RETURN(auto wide, sum.scalar()->CastTo(arrow::float64()));
  if (!wide->is_valid) return 0.0;
  return static_cast<const arrow::DoubleScalar&>(*wide).value;
}

// Arrow's plain "multiply" wraps integers on overflow, where "multiply_checked" would fail. A null
// on either side gives a null product, which is how the sums come to skip that row.
Result<arrow::Datum> product(const Series& a, const Series& b) {
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("multiply", {arrow::Datum(a.data()), arrow::Datum(b.data())}));
  return out;
}

}  // namespace

Result<std::variant<int64_t, double>> weighted_sum(const Series& weights, const Series& values) {
  BRUMO_TRY(ensure_compute());
  // Widening both sides to int64 before the product keeps narrow types from wrapping early: int8
  // cells 100 and 2 give 200, which int8 cannot hold. It also makes Sum return an Int64Scalar,
  // which the static_cast below depends on.
  if (arrow::is_integer(weights.type()->id()) && arrow::is_integer(values.type()->id())) {
    BRUMO_ASSIGN_OR_RETURN(auto w, series_cast_lenient(weights, arrow::int64()));
    BRUMO_ASSIGN_OR_RETURN(auto v, series_cast_lenient(values, arrow::int64()));
    BRUMO_ASSIGN_OR_RETURN(auto p, product(w, v));
    cp::ScalarAggregateOptions options(true, 0);
    FRAME_ASSIGN_OR_RETURN(auto sum, cp::Sum(p, options));
    const auto& s = static_cast<const arrow::Int64Scalar&>(*sum.scalar());
    return std::variant<int64_t, double>(s.is_valid ? s.value : int64_t{0});
  }
  BRUMO_ASSIGN_OR_RETURN(auto w, to_float(weights));
  BRUMO_ASSIGN_OR_RETURN(auto v, to_float(values));
  BRUMO_ASSIGN_OR_RETURN(auto p, product(w, v));
  BRUMO_ASSIGN_OR_RETURN(double sum, float_sum(p));
  return std::variant<int64_t, double>(sum);
}

Result<double> weighted_mean(const Series& weights, const Series& values) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto w, to_float(weights));
  BRUMO_ASSIGN_OR_RETURN(auto v, to_float(values));
  BRUMO_ASSIGN_OR_RETURN(auto p, product(w, v));
  BRUMO_ASSIGN_OR_RETURN(double top, float_sum(p));
  // Sums each weight that is not null, even where its value is null and the product dropped the
  // row: weights 1 and 3 with values 10 and null give 10 / 4 = 2.5.
  BRUMO_ASSIGN_OR_RETURN(double bottom, float_sum(arrow::Datum(w.data())));
  return top / bottom;
}

}  // namespace brumo::frame
