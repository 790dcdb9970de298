// Exponentially weighted statistics in one pass, and the midpoint
// quantile of the sorted valid values.
#include "frame/kernels/ewm.h"

#include <arrow/api.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <cmath>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace {

// No terminator is written by to_chars, so the length of the text comes from r.ptr.
std::string number_text(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

Result<Series> as_float(const Series& s) {
  auto id = s.type()->id();
  if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) return s;
  return series_cast_lenient(s, arrow::float64());
}

// The running state of the weighted mean and the bias-corrected variance
// (the weighted covariance of a value with itself, updated per
// observation).
struct Ewm {
  double decay;
  bool started = false;
  double num = 0.0, den = 0.0;  // weighted sum and sum of weights (mean)
  // mean and cov are updated recursively; sum_wt and sum_wt2 are the sums of the weights and of
  // their squares, needed by var(); old_wt is the weight of all the earlier observations against a
  // new one of weight 1.
  double mean = 0.0, cov = 0.0, sum_wt = 0.0, sum_wt2 = 0.0, old_wt = 0.0;

  // With decay 0.5, adding 1 and then 3 gives old_wt = 0.5, mean = 3.5 / 1.5 = 2.333 and cov =
  // (0.5 * 1.778 + 0.444) / 1.5 = 0.889. sum_wt is then 1.5 and sum_wt2 1.25, so var() returns
  // 2.25 / 1.0 * 0.889 = 2, the sample variance of 1 and 3.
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
    const double old_mean = mean;
    mean = (old_wt * old_mean + x) / (old_wt + 1.0);
    cov = (old_wt * (cov + (old_mean - mean) * (old_mean - mean)) + (x - mean) * (x - mean)) / (old_wt + 1.0);
    old_wt += 1.0;
  }
  // The variance, or nothing while the correction is undefined.
  std::optional<double> var() const {
    const double numerator = sum_wt * sum_wt;
    const double denominator = numerator - sum_wt2;
    // After one observation both terms are 1 and the denominator is 0. With alpha = 1 it stays 0,
    // so variance and deviation are missing on all rows.
    if (!(denominator > 0.0)) return std::nullopt;
    return numerator / denominator * cov;
  }
};

// Straight from the input's buffer into the result's: the mean has a value
// wherever the input has one (its validity copied), the variance from the
// second observation on.
template <typename C>
Result<Series> ewm_typed(const std::string& name, const arrow::Array& array, EwmStat stat, double alpha) {
  using ArrayType = std::conditional_t<std::is_same_v<C, float>, arrow::FloatArray, arrow::DoubleArray>;
  const auto& a = static_cast<const ArrayType&>(array);
  const int64_t n = a.length();
  const C* x = a.raw_values();
  FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(C))));
  FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateBitmap(n));
  auto* out = reinterpret_cast<C*>(values->mutable_data());
  uint8_t* valid = bits->mutable_data();
  // Bits are only switched on below, so the bitmap has to begin at zero.
  if (n > 0) std::memset(valid, 0, static_cast<size_t>((n + 7) / 8));
  int64_t nulls = 0;
  const bool has_nulls = a.null_count() > 0;
  Ewm state{1.0 - alpha};
  for (int64_t i = 0; i < n; ++i) {
    out[i] = 0;
    // A null leaves the state alone, so the weights do not decay across a gap: 1, null, 3 gives
    // the same last value as 1, 3.
    if (has_nulls && a.IsNull(i)) {
      ++nulls;
      continue;
    }
    const double v = static_cast<double>(x[i]);
    bool ok = true;
    if (stat == EwmStat::Mean) {
      // The mean needs only the weighted sum and the sum of weights.
      state.num = state.started ? v + state.decay * state.num : v;
      state.den = state.started ? 1.0 + state.decay * state.den : 1.0;
      state.started = true;
      // A NaN input stays in num, so the means after it are NaN too.
      out[i] = static_cast<C>(state.num / state.den);
    } else {
      state.add(v);
      auto var = state.var();
      ok = var.has_value();
      if (ok) out[i] = static_cast<C>(stat == EwmStat::Std ? std::sqrt(*var) : *var);
    }
    if (ok) valid[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    else ++nulls;
  }
  auto type = std::is_same_v<C, float> ? arrow::float32() : arrow::float64();
  auto data = arrow::ArrayData::Make(type, n, {nulls > 0 ? std::shared_ptr<arrow::Buffer>(std::move(bits)) : nullptr,
                                               std::move(values)},
                                     nulls);
  return Series(name, arrow::MakeArray(std::move(data)));
}

}  // namespace

std::optional<EwmStat> ewm_stat_named(std::string_view name) {
  if (name == "ewm_mean") return EwmStat::Mean;
  if (name == "ewm_var") return EwmStat::Var;
  if (name == "ewm_std") return EwmStat::Std;
  return std::nullopt;
}

Result<Series> series_ewm(const Series& series, EwmStat stat, double alpha) {
  // Written as a negation so that a NaN alpha, for which both comparisons are false, is rejected
  // too.
  if (!(alpha > 0.0 && alpha <= 1.0))
    return BrumoErr::Err("require 0 < `alpha` <= 1 (found " + number_text(alpha) + ")");
  BRUMO_ASSIGN_OR_RETURN(auto input, as_float(series));
  // One contiguous array lets the running state pass over chunk boundaries.
  BRUMO_ASSIGN_OR_RETURN(auto array, input.combined());
  const bool single = array->type_id() == arrow::Type::FLOAT;
  return single ? ewm_typed<float>(series.name(), *array, stat, alpha)
                : ewm_typed<double>(series.name(), *array, stat, alpha);
}

Result<std::vector<double>> valid_doubles(const Series& series) {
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
  return v;
}

bool has_nan(const Series& series) {
  const auto id = series.type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return false;
  for (const auto& chunk : series.data()->chunks()) {
    const int64_t n = chunk->length();
    const bool nulls = chunk->null_count() != 0;
    for (int64_t i = 0; i < n; ++i) {
      const double x = id == arrow::Type::FLOAT ? static_cast<const arrow::FloatArray&>(*chunk).Value(i)
                                                : static_cast<const arrow::DoubleArray&>(*chunk).Value(i);
      // A slot under a null can hold any bits, so a NaN there does not count; validity is looked
      // up only once a NaN has been found.
      if (std::isnan(x) && (!nulls || chunk->IsValid(i))) return true;
    }
  }
  return false;
}

double quantile_nan_last(std::span<double> v, double q, QuantileMethod method) {
  // Plain < is not a strict weak order when NaN is present, which nth_element requires; this one
  // places NaN after all numbers and treats NaNs as equal.
  const auto less = [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
  // For {4, 1, 3, 2} and q = 0.5, pos is 1.5, lo 1 and hi 2; low becomes 2, high 3 and the
  // midpoint 2.5. v must not be empty, as the unsigned size() - 1 would wrap.
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(pos));
  const auto hi = static_cast<size_t>(std::ceil(pos));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end(), less);
  const double low = v[lo];
  if (method == QuantileMethod::Lower || lo == hi) return low;
  // nth_element leaves nothing smaller than low behind lo, so the minimum of that part is the next
  // value in sorted order and no second selection is needed. The part is not empty because hi = lo
  // + 1 here.
  const double high = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end(), less);
  return quantile_between(low, high, pos, method);
}

double quantile_between(double low, double high, double position, QuantileMethod method) {
  switch (method) {
    case QuantileMethod::Lower: return low;
    case QuantileMethod::Higher: return high;
    case QuantileMethod::Midpoint: return (low + high) / 2.0;
    default: break;
  }
  // Linear: at position 1.25 between 10 and 20 the fraction is 0.25 and the result 12.5.
  const double fraction = position - std::floor(position);
  return (1 - fraction) * low + fraction * high;
}

Result<std::optional<double>> series_quantile(const Series& series, double q) {
  if (!(q >= 0.0 && q <= 1.0))
    return BrumoErr::Err("`quantile` should be between 0.0 and 1.0, got " + number_text(q));
  BRUMO_ASSIGN_OR_RETURN(auto v, valid_doubles(series));
  if (v.empty()) return std::optional<double>();
  return std::optional<double>(quantile_nan_last(v, q, QuantileMethod::Midpoint));
}

}  // namespace brumo::frame
