// Trailing-window statistics in one pass over the column: a monotonic deque
// for the extremes, running sums for sums, means and skew, a running mean
// and squared deviation for variances (non-finite
// values counted apart so that one NaN or infinity does not poison the
// sums after it leaves the window), a sorted window for the median.
#include "frame/kernels/rolling.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <type_traits>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"
#include "frame/display/dtype_display.h"

namespace brumo::frame {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The element leaving the window as row i enters, if any.
inline bool leaving(int64_t i, uint64_t window, int64_t& out) {
  if (static_cast<uint64_t>(i) < window) return false;
  out = i - static_cast<int64_t>(window);
  return true;
}

template <typename T>
bool is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>) return std::isnan(v);
  return false;
}

template <typename T, typename OutBuilder>
Result<std::shared_ptr<arrow::Array>> finish(OutBuilder& builder, const std::vector<T>& values,
                                             const std::vector<bool>& valid) {
  FRAME_RETURN_NOT_OK(builder.AppendValues(values, valid));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return out;
}

template <typename Type>
Result<std::shared_ptr<arrow::Array>> rolling_extreme(const arrow::Array& array, bool want_max,
                                                      const RollingOptions& o) {
  using C = typename arrow::TypeTraits<Type>::CType;
  const auto& a = static_cast<const typename arrow::TypeTraits<Type>::ArrayType&>(array);
  const int64_t n = a.length();
  const C* x = a.raw_values();
  std::vector<C> values(static_cast<size_t>(n));
  std::vector<bool> valid(static_cast<size_t>(n));
  std::deque<int64_t> best;  // indices, their values monotonic
  uint64_t count = 0, nans = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t out_i;
    if (leaving(i, o.window, out_i) && a.IsValid(out_i)) {
      --count;
      if (is_nan(x[out_i])) --nans;
      if (!best.empty() && best.front() == out_i) best.pop_front();
    }
    if (a.IsValid(i)) {
      ++count;
      if (is_nan(x[i])) {
        ++nans;
      } else {
        while (!best.empty() && (want_max ? x[best.back()] <= x[i] : x[best.back()] >= x[i])) best.pop_back();
        best.push_back(i);
      }
    }
    const bool ok = count >= o.min_periods && count > 0;
    valid[static_cast<size_t>(i)] = ok;
    if (!ok) continue;
    if constexpr (std::is_floating_point_v<C>) {
      if (nans > 0) {
        values[static_cast<size_t>(i)] = std::numeric_limits<C>::quiet_NaN();
        continue;
      }
    }
    values[static_cast<size_t>(i)] = x[best.front()];
  }
  typename arrow::TypeTraits<Type>::BuilderType builder(a.type(), arrow::default_memory_pool());
  return finish(builder, values, valid);
}

// Integer sums wrap in 64 bits, so adding and removing stay exact.
template <typename Type>
Result<std::shared_ptr<arrow::Array>> rolling_int_sum(const arrow::Array& array, const RollingOptions& o,
                                                      std::shared_ptr<arrow::DataType>& out_type) {
  using C = typename arrow::TypeTraits<Type>::CType;
  const auto& a = static_cast<const typename arrow::TypeTraits<Type>::ArrayType&>(array);
  const int64_t n = a.length();
  const C* x = a.raw_values();
  std::vector<int64_t> values(static_cast<size_t>(n));
  std::vector<bool> valid(static_cast<size_t>(n));
  uint64_t sum = 0, count = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t out_i;
    if (leaving(i, o.window, out_i) && a.IsValid(out_i)) {
      --count;
      sum -= static_cast<uint64_t>(static_cast<int64_t>(x[out_i]));
    }
    if (a.IsValid(i)) {
      ++count;
      sum += static_cast<uint64_t>(static_cast<int64_t>(x[i]));
    }
    valid[static_cast<size_t>(i)] = count >= o.min_periods && count > 0;
    values[static_cast<size_t>(i)] = static_cast<int64_t>(sum);
  }
  arrow::Int64Builder builder;
  BRUMO_ASSIGN_OR_RETURN(auto out, finish(builder, values, valid));
  if (out_type->id() == arrow::Type::INT64) return out;
  // 32-bit sums keep their type, wrapping as they would have summed.
  std::vector<int32_t> narrow(values.begin(), values.end());
  for (size_t i = 0; i < values.size(); ++i) narrow[i] = static_cast<int32_t>(values[i]);
  arrow::Int32Builder builder32;
  return finish(builder32, narrow, valid);
}

// The values as doubles with their validity.
struct Doubles {
  std::vector<double> x;
  std::vector<bool> valid;
};

template <typename Type>
void read_doubles(const arrow::Array& array, Doubles& d) {
  const auto& a = static_cast<const typename arrow::TypeTraits<Type>::ArrayType&>(array);
  const auto* raw = a.raw_values();
  for (int64_t i = 0; i < a.length(); ++i) {
    d.x[static_cast<size_t>(i)] = static_cast<double>(raw[i]);
    d.valid[static_cast<size_t>(i)] = a.IsValid(i);
  }
}

Result<Doubles> as_doubles(const arrow::Array& array) {
  Doubles d;
  d.x.resize(static_cast<size_t>(array.length()));
  d.valid.resize(static_cast<size_t>(array.length()));
  const auto read = [&]<typename T>() {
    read_doubles<T>(array, d);
    return true;
  };
  if (!visit_numeric(array.type_id(), read, [] { return false; }))
    return BrumoErr::Err("rolling statistics are not supported for dtype " + dtype_display(*array.type()));
  return d;
}

// Sums over the finite values of the window, shifted by the column's first
// finite value so that the moments do not cancel catastrophically.
struct Moments {
  double shift = 0.0;
  double plain = 0.0;  // sum of x
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  uint64_t finite = 0, nans = 0, pos_inf = 0, neg_inf = 0;

  void update(double v, int sign) {
    if (std::isnan(v)) {
      nans += sign;
    } else if (std::isinf(v)) {
      (v > 0 ? pos_inf : neg_inf) += sign;
    } else {
      finite += sign;
      const double y = v - shift;
      plain += sign * v;
      s1 += sign * y;
      s2 += sign * y * y;
      s3 += sign * y * y * y;
      if (finite == 0) plain = s1 = s2 = s3 = 0.0;  // no drift left behind
    }
  }
  bool all_finite() const { return nans == 0 && pos_inf == 0 && neg_inf == 0; }
  double sum() const {
    if (nans > 0 || (pos_inf > 0 && neg_inf > 0)) return kNaN;
    if (pos_inf > 0) return std::numeric_limits<double>::infinity();
    if (neg_inf > 0) return -std::numeric_limits<double>::infinity();
    return plain;
  }
};

// Mean and sum of squared deviations of the finite values in the window,
// updated as values enter and leave in Welford's form, over the values
// less a centre taken from the window itself. Removals can still cancel:
// when the spread falls far below what it was, or the mean wanders far from
// the centre in units of the spread, the state is computed afresh from the
// window in two passes (and re-centred); it is also refreshed once per
// window length of rows, so rounding never builds up. A window down to one
// value takes that value exactly.
struct RunningVariance {
  static constexpr double kCancel = 1e-3;
  double centre = 0.0;
  uint64_t k = 0;
  double mean = 0.0;  // of value - centre
  double m2 = 0.0;
  double peak = 0.0;  // the largest m2 since the state was last computed afresh

  void add(double v) {
    if (k == 0) {
      only(v);
      return;
    }
    ++k;
    const double y = v - centre;
    const double d = y - mean;
    mean += d / static_cast<double>(k);
    m2 += d * (y - mean);
    peak = std::max(peak, m2);
  }
  void remove(double v) {
    --k;
    if (k == 0) {
      mean = m2 = peak = 0.0;
      return;
    }
    const double y = v - centre;
    const double d = y - mean;
    mean -= d / static_cast<double>(k);
    m2 -= d * (y - mean);
  }
  void only(double v) {
    centre = v;
    k = 1;
    mean = m2 = peak = 0.0;
  }
  bool cancelled() const {
    if (k < 2) return false;
    // Changes within the rounding of the values themselves are no loss:
    // a window holding one value many times over stays as it is.
    const double ulp = 8 * std::numeric_limits<double>::epsilon() * (std::abs(centre) + std::abs(mean)) *
                       std::sqrt(static_cast<double>(k));
    const double noise = static_cast<double>(k) * ulp * ulp;
    const bool shrunk = m2 < peak * kCancel && peak * kCancel > noise;
    const bool wandered = mean * mean * static_cast<double>(k) * kCancel > m2 && std::abs(mean) > ulp;
    return shrunk || wandered;
  }
  // Two passes over the finite values of rows first .. last.
  void rebuild(const Doubles& d, int64_t first, int64_t last) {
    k = 0;
    double sum = 0.0;
    for (int64_t j = first; j <= last; ++j) {
      const size_t u = static_cast<size_t>(j);
      if (d.valid[u] && std::isfinite(d.x[u])) {
        ++k;
        sum += d.x[u];
      }
    }
    if (k == 0) {
      mean = m2 = peak = 0.0;
      return;
    }
    centre = sum / static_cast<double>(k);
    // The sum's rounding moved off the centre, so that the values less the
    // centre have a mean within rounding of 0.
    double residue = 0.0;
    for (int64_t j = first; j <= last; ++j) {
      const size_t u = static_cast<size_t>(j);
      if (d.valid[u] && std::isfinite(d.x[u])) residue += d.x[u] - centre;
    }
    centre += residue / static_cast<double>(k);
    m2 = 0.0;
    residue = 0.0;
    for (int64_t j = first; j <= last; ++j) {
      const size_t u = static_cast<size_t>(j);
      if (d.valid[u] && std::isfinite(d.x[u])) {
        const double y = d.x[u] - centre;
        m2 += y * y;
        residue += y;
      }
    }
    mean = residue / static_cast<double>(k);
    // The centre's own rounding, taken out as a two-pass sum does.
    m2 = k == 1 ? 0.0 : std::max(0.0, m2 - residue * mean);
    peak = m2;
  }
  double m2_clamped() const { return k <= 1 ? 0.0 : std::max(0.0, m2); }
};

// The midpoint median of a sorted window (NaN sorted last).
bool total_less(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

Result<std::pair<std::vector<double>, std::vector<bool>>> rolling_doubles(const Doubles& d, RollingStat stat,
                                                                          const RollingOptions& o) {
  const int64_t n = static_cast<int64_t>(d.x.size());
  std::vector<double> values(static_cast<size_t>(n), 0.0);
  std::vector<bool> valid(static_cast<size_t>(n), false);
  Moments m;
  for (int64_t i = 0; i < n; ++i)
    if (d.valid[static_cast<size_t>(i)] && std::isfinite(d.x[static_cast<size_t>(i)])) {
      m.shift = d.x[static_cast<size_t>(i)];
      break;
    }
  std::vector<double> sorted;
  uint64_t count = 0;
  const bool variance = stat == RollingStat::Var || stat == RollingStat::Std;
  RunningVariance rv;
  double newest_finite = 0.0;  // the last finite value to enter the window
  int64_t since_rebuild = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t out_i;
    if (leaving(i, o.window, out_i) && d.valid[static_cast<size_t>(out_i)]) {
      const double v = d.x[static_cast<size_t>(out_i)];
      --count;
      if (stat == RollingStat::Median) sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), v, total_less));
      else m.update(v, -1);
      if (variance && std::isfinite(v)) {
        rv.remove(v);
        // Values leave oldest first, so the one left is the newest.
        if (rv.k == 1) rv.only(newest_finite);
      }
    }
    if (d.valid[static_cast<size_t>(i)]) {
      const double v = d.x[static_cast<size_t>(i)];
      ++count;
      if (stat == RollingStat::Median) sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v, total_less), v);
      else m.update(v, +1);
      if (variance && std::isfinite(v)) {
        rv.add(v);
        newest_finite = v;
      }
    }
    if (variance) {
      const bool due = static_cast<uint64_t>(i) >= o.window && static_cast<uint64_t>(++since_rebuild) >= o.window;
      if (due || rv.cancelled()) {
        const uint64_t span = std::min(o.window, static_cast<uint64_t>(i) + 1);
        rv.rebuild(d, i - static_cast<int64_t>(span) + 1, i);
        since_rebuild = 0;
      }
    }
    if (count < o.min_periods || count == 0) continue;
    double r = kNaN;
    bool ok = true;
    const double k = static_cast<double>(m.finite);
    switch (stat) {
      case RollingStat::Sum: r = m.sum(); break;
      case RollingStat::Mean: r = m.sum() / static_cast<double>(count); break;
      case RollingStat::Median: {
        const size_t h = sorted.size() / 2;
        r = sorted.size() % 2 ? sorted[h] : (sorted[h - 1] + sorted[h]) / 2.0;
        break;
      }
      case RollingStat::Var:
      case RollingStat::Std: {
        const double finite = static_cast<double>(rv.k);
        if (finite - o.ddof <= 0) {
          ok = m.all_finite() ? false : true;
          break;
        }
        if (!m.all_finite()) break;
        r = rv.m2_clamped() / (finite - o.ddof);
        if (stat == RollingStat::Std) r = std::sqrt(r);
        break;
      }
      case RollingStat::Skew: {
        if (!m.all_finite()) break;
        const double mean = m.s1 / k;
        const double m2 = m.s2 / k - mean * mean;
        const double m3 = m.s3 / k - 3.0 * mean * m.s2 / k + 2.0 * mean * mean * mean;
        r = m2 <= 0.0 ? kNaN : m3 / std::pow(m2, 1.5);
        break;
      }
      default: break;
    }
    values[static_cast<size_t>(i)] = r;
    valid[static_cast<size_t>(i)] = ok;
  }
  return std::make_pair(std::move(values), std::move(valid));
}

// Fn<T>::run(args...) for the column's numeric type T.
template <template <typename> class Fn, typename... A>
auto by_numeric_type(arrow::Type::type id, A&&... args) -> decltype(Fn<arrow::Int64Type>::run(args...)) {
  using Out = decltype(Fn<arrow::Int64Type>::run(args...));
  return visit_numeric(
      id, [&]<typename T>() -> Out { return Fn<T>::run(args...); },
      [&]() -> Out { return BrumoErr::Err("rolling statistics are not supported for dtype " + std::to_string(id)); });
}

template <typename Type>
struct Extreme {
  static Result<std::shared_ptr<arrow::Array>> run(const arrow::Array& a, bool want_max, const RollingOptions& o) {
    return rolling_extreme<Type>(a, want_max, o);
  }
};

template <typename Type>
struct IntSum {
  static Result<std::shared_ptr<arrow::Array>> run(const arrow::Array& a, const RollingOptions& o,
                                                   std::shared_ptr<arrow::DataType>& out_type) {
    if constexpr (std::is_integral_v<typename arrow::TypeTraits<Type>::CType>) {
      return rolling_int_sum<Type>(a, o, out_type);
    } else {
      return BrumoErr::Err("not an integer column");
    }
  }
};

// Sum or mean over a column without nulls, straight from its buffer into
// the result's: every row has a value, so no validity is built.
template <typename C, typename Out>
Result<std::shared_ptr<arrow::Array>> fast_sum_mean(const C* x, int64_t n, uint64_t window, bool mean,
                                                    const std::shared_ptr<arrow::DataType>& out_type) {
  FRAME_ASSIGN_OR_RETURN(auto buffer, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Out))));
  auto* out = reinterpret_cast<Out*>(buffer->mutable_data());
  double sum = 0.0;
  uint64_t finite = 0, nans = 0, pos_inf = 0, neg_inf = 0;
  auto update = [&](double v, int sign) {
    if (std::isfinite(v)) {
      finite += sign;
      sum += sign * v;
      if (finite == 0) sum = 0.0;  // no drift left behind
    } else if (std::isnan(v)) {
      nans += sign;
    } else {
      (v > 0 ? pos_inf : neg_inf) += sign;
    }
  };
  for (int64_t i = 0; i < n; ++i) {
    update(static_cast<double>(x[i]), +1);
    int64_t out_i;
    if (leaving(i, window, out_i)) update(static_cast<double>(x[out_i]), -1);
    double r = sum;
    if (nans > 0 || pos_inf > 0 || neg_inf > 0) {
      if (nans > 0 || (pos_inf > 0 && neg_inf > 0)) r = kNaN;
      else r = pos_inf > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
    if (mean) {
      const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(i) + 1, window);
      r /= static_cast<double>(count);
    }
    out[i] = static_cast<Out>(r);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(out_type, n, {nullptr, std::move(buffer)}, 0));
}

template <typename Type>
struct FastSumMean {
  static Result<std::shared_ptr<arrow::Array>> run(const arrow::Array& a, uint64_t window, bool mean) {
    using C = typename arrow::TypeTraits<Type>::CType;
    const C* x = static_cast<const typename arrow::TypeTraits<Type>::ArrayType&>(a).raw_values();
    if (a.type_id() == arrow::Type::FLOAT) return fast_sum_mean<C, float>(x, a.length(), window, mean, arrow::float32());
    return fast_sum_mean<C, double>(x, a.length(), window, mean, arrow::float64());
  }
};

}  // namespace

std::optional<RollingStat> rolling_stat_named(std::string_view name) {
  static constexpr std::pair<std::string_view, RollingStat> kNames[] = {
      {"rolling_max", RollingStat::Max},       {"rolling_min", RollingStat::Min},
      {"rolling_sum", RollingStat::Sum},       {"rolling_mean", RollingStat::Mean},
      {"rolling_median", RollingStat::Median}, {"rolling_var", RollingStat::Var},
      {"rolling_std", RollingStat::Std},       {"rolling_skew", RollingStat::Skew},
  };
  for (const auto& [n, stat] : kNames)
    if (n == name) return stat;
  return std::nullopt;
}

Result<Series> series_rolling(const Series& series, RollingStat stat, const RollingOptions& options) {
  if (options.window < options.min_periods)
    return BrumoErr::Err("`min_samples` (" + std::to_string(options.min_periods) + ") should be <= `window_size` (" +
                         std::to_string(options.window) + ")");
  const auto& type = series.type();
  const auto id = type->id();
  if (!arrow::is_integer(id) && !arrow::is_floating(id))
    return BrumoErr::Err("rolling statistics are not supported for dtype " + dtype_display(*type));
  if (id == arrow::Type::HALF_FLOAT)
    return BrumoErr::Err("rolling statistics are not supported for dtype " + dtype_display(*type));
  BRUMO_ASSIGN_OR_RETURN(auto array, series.combined());

  if (stat == RollingStat::Max || stat == RollingStat::Min) {
    BRUMO_ASSIGN_OR_RETURN(auto out, by_numeric_type<Extreme>(id, *array, stat == RollingStat::Max, options));
    return Series(series.name(), out);
  }
  if (stat == RollingStat::Sum && arrow::is_integer(id)) {
    // Narrow integers widen to 64 bits; 32- and 64-bit ones keep their type.
    auto out_type = (id == arrow::Type::INT32) ? arrow::int32() : arrow::int64();
    BRUMO_ASSIGN_OR_RETURN(auto out, by_numeric_type<IntSum>(id, *array, options, out_type));
    return Series(series.name(), out);
  }
  const bool sum_or_mean = stat == RollingStat::Mean || (stat == RollingStat::Sum && arrow::is_floating(id));
  if (sum_or_mean && array->null_count() == 0 && options.min_periods <= 1) {
    BRUMO_ASSIGN_OR_RETURN(auto out,
                           by_numeric_type<FastSumMean>(id, *array, options.window, stat == RollingStat::Mean));
    return Series(series.name(), out);
  }
  BRUMO_ASSIGN_OR_RETURN(auto doubles, as_doubles(*array));
  BRUMO_ASSIGN_OR_RETURN(auto result, rolling_doubles(doubles, stat, options));
  auto& [values, valid] = result;
  if (id == arrow::Type::FLOAT) {
    std::vector<float> narrow(values.size());
    for (size_t i = 0; i < values.size(); ++i) narrow[i] = static_cast<float>(values[i]);
    arrow::FloatBuilder builder;
    BRUMO_ASSIGN_OR_RETURN(auto out, finish(builder, narrow, valid));
    return Series(series.name(), out);
  }
  arrow::DoubleBuilder builder;
  BRUMO_ASSIGN_OR_RETURN(auto out, finish(builder, values, valid));
  return Series(series.name(), out);
}

}  // namespace brumo::frame
