// The quantile of a trailing window, kept as a sorted copy of the window's
// values that gains the entering value and loses the leaving one per row.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/collection_kernels.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// NaN sorts after every number, so a window's order is total.
bool total_less(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Midpoint interpolation: between two ranks, the mean of both values.
double midpoint_quantile(const std::vector<double>& sorted, double q) {
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(position));
  const auto hi = static_cast<size_t>(std::ceil(position));
  if (lo == hi) return sorted[lo];
  return (sorted[lo] + sorted[hi]) / 2.0;
}

}  // namespace

Result<Series> series_rolling_quantile(const Series& series, double q, uint64_t window) {
  BRUMO_TRY(ensure_compute());
  auto id = series.type()->id();
  if (!arrow::is_integer(id) && !arrow::is_floating(id))
    return BrumoErr::Err("rolling quantile is not supported for dtype " + dtype_display(*series.type()));
  if (!(q >= 0.0 && q <= 1.0)) return BrumoErr::Err("quantile should be between 0.0 and 1.0");
  if (window == 0) return BrumoErr::Err("window size 0 is shorter than the minimum of 1 value per window");
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(series.data()), arrow::float64()));
  BRUMO_ASSIGN_OR_RETURN(auto array, datum_array(cast));
  const auto& a = static_cast<const arrow::DoubleArray&>(*array);
  const int64_t n = a.length();
  arrow::DoubleBuilder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(n));
  std::vector<double> sorted;
  for (int64_t i = 0; i < n; ++i) {
    if (static_cast<uint64_t>(i) >= window) {
      const int64_t out = i - static_cast<int64_t>(window);
      if (a.IsValid(out)) {
        const double v = a.Value(out);
        sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), v, total_less));
      }
    }
    if (a.IsValid(i)) {
      const double v = a.Value(i);
      sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v, total_less), v);
    }
    if (sorted.empty()) builder.UnsafeAppendNull();
    else builder.UnsafeAppend(midpoint_quantile(sorted, q));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  if (id == arrow::Type::FLOAT) {
    FRAME_ASSIGN_OR_RETURN(auto f32, cp::Cast(*out, arrow::float32()));
    return Series(series.name(), f32);
  }
  return Series(series.name(), out);
}

}  // namespace brumo::frame
