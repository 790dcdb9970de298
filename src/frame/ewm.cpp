// Exponentially weighted statistics in one pass, and the midpoint
// quantile of the sorted valid values.
#include "frame/ewm.h"

#include <arrow/api.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "frame/arrow_status.h"
#include "frame/series_ops.h"

namespace brumo::frame {
namespace {

std::string number_text(double x) {
  char buf[64];
  // to_chars writes the shortest text that reads back as the same double, and no terminating zero,
  // so the end comes from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

Result<Series> as_float(const Series& s) {
  auto id = s.type()->id();
  // Single precision passes through unchanged, which lets series_ewm return the width it was
  // given.
  if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) return s;
  return series_cast_lenient(s, arrow::float64());
}

// The running state of the weighted mean and the bias-corrected variance
// (the weighted covariance of a value with itself, updated per
// observation).
struct Ewm {
  // Equals 1 - alpha: the factor by which older weights shrink at each observation.
  double decay;
  bool started = false;
  double num = 0.0, den = 0.0;  // weighted sum and sum of weights (mean)
  double mean = 0.0, cov = 0.0, sum_wt = 0.0, sum_wt2 = 0.0, old_wt = 0.0;

  void add(double x) {
    if (!started) {
      started = true;
      num = x;
      den = 1.0;
      mean = x;
      cov = 0.0;
      sum_wt = sum_wt2 = old_wt = 1.0;
      return;
    }
    num = x + decay * num;
    den = 1.0 + decay * den;
    sum_wt = sum_wt * decay + 1.0;
    sum_wt2 = sum_wt2 * decay * decay + 1.0;
    old_wt *= decay;
    // Kept because the covariance update needs the mean from both before and after this
    // observation.
    const double old_mean = mean;
    mean = (old_wt * old_mean + x) / (old_wt + 1.0);
    // With decay 0.5, adding 1 then 2 gives old_wt 0.5, mean 2.5 / 1.5 = 1.667 and cov 0.333 / 1.5
    // = 0.222. The new observation's own weight of 1 joins old_wt only afterwards.
    cov = (old_wt * (cov + (old_mean - mean) * (old_mean - mean)) + (x - mean) * (x - mean)) / (old_wt + 1.0);
    old_wt += 1.0;
  }
  // The variance, or nothing while the correction is undefined.
  std::optional<double> var() const {
    // Continuing with 1 and 2: sum_wt 1.5 and sum_wt2 1.25 give 2.25 / (2.25 - 1.25) * 0.222 =
    // 0.5. After a single observation both terms are 1 and there is no result; with alpha 1 the
    // decay is 0, so that holds at every step.
    const double numerator = sum_wt * sum_wt;
    const double denominator = numerator - sum_wt2;
    if (!(denominator > 0.0)) return std::nullopt;
    return numerator / denominator * cov;
  }
};

}  // namespace

std::optional<EwmStat> ewm_stat_named(std::string_view name) {
  if (name == "ewm_mean") return EwmStat::Mean;
  if (name == "ewm_var") return EwmStat::Var;
  if (name == "ewm_std") return EwmStat::Std;
  return std::nullopt;
}

Result<Series> series_ewm(const Series& series, EwmStat stat, double alpha) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(alpha > 0.0 && alpha <= 1.0))
    return BrumoErr::Err("require 0 < `alpha` <= 1 (found " + number_text(alpha) + ")");
  BRUMO_ASSIGN_OR_RETURN(auto input, as_float(series));
  BRUMO_ASSIGN_OR_RETURN(auto array, input.combined());
  const bool single = array->type_id() == arrow::Type::FLOAT;
  const int64_t n = array->length();
  std::vector<double> values(static_cast<size_t>(n), 0.0);
  std::vector<bool> valid(static_cast<size_t>(n), false);
  Ewm state{1.0 - alpha};
  for (int64_t i = 0; i < n; ++i) {
    // A null stays null in the output and does not touch the state, so the older weights do not
    // decay across it.
    if (array->IsNull(i)) continue;
    const double x = single ? static_cast<const arrow::FloatArray&>(*array).Value(i)
                            : static_cast<const arrow::DoubleArray&>(*array).Value(i);
    state.add(x);
    if (stat == EwmStat::Mean) {
      values[static_cast<size_t>(i)] = state.num / state.den;
      valid[static_cast<size_t>(i)] = true;
    } else if (auto v = state.var()) {
      values[static_cast<size_t>(i)] = stat == EwmStat::Std ? std::sqrt(*v) : *v;
      valid[static_cast<size_t>(i)] = true;
    }
  }
  std::shared_ptr<arrow::Array> out;
  // The state runs in double for both widths; single-precision input is narrowed only here. Slots
  // whose valid flag is false become nulls.
  if (single) {
    std::vector<float> narrow(values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i) narrow[i] = static_cast<float>(values[i]);
    arrow::FloatBuilder builder;
    FRAME_RETURN_NOT_OK(builder.AppendValues(narrow, valid));
    FRAME_RETURN_NOT_OK(builder.Finish(&out));
  } else {
    arrow::DoubleBuilder builder;
    FRAME_RETURN_NOT_OK(builder.AppendValues(values, valid));
    FRAME_RETURN_NOT_OK(builder.Finish(&out));
  }
  return Series(series.name(), out);
}

Result<std::optional<double>> series_quantile(const Series& series, double q) {
  if (!(q >= 0.0 && q <= 1.0))
    return BrumoErr::Err("`quantile` should be between 0.0 and 1.0, got " + number_text(q));
  BRUMO_ASSIGN_OR_RETURN(auto input, as_float(series));
  BRUMO_ASSIGN_OR_RETURN(auto array, input.combined());
  const bool single = array->type_id() == arrow::Type::FLOAT;
  std::vector<double> v;
  v.reserve(static_cast<size_t>(array->length() - array->null_count()));
  for (int64_t i = 0; i < array->length(); ++i) {
    if (array->IsNull(i)) continue;
    v.push_back(single ? static_cast<const arrow::FloatArray&>(*array).Value(i)
                       : static_cast<const arrow::DoubleArray&>(*array).Value(i));
  }
  // No valid values is a success without a number, distinct from the error for a bad q. It also
  // keeps size() - 1 below from wrapping.
  if (v.empty()) return std::optional<double>();
  // NaN sorts last, as the largest value.
  std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  // Between two ranks the result is their plain average, not an interpolation: for four values, q
  // 0.9 gives pos 2.7 and averages v[2] and v[3]. A whole pos, as with q 0 or 1, returns that
  // element itself.
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(pos));
  const auto hi = static_cast<size_t>(std::ceil(pos));
  return std::optional<double>(lo == hi ? v[lo] : (v[lo] + v[hi]) / 2.0);
}

}  // namespace brumo::frame
