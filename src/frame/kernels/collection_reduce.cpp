// Reductions of one series to one value for the collection built-ins.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <limits>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/view_columns.h"
#include "frame/exec/group/distinct_count.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/kernels/float_keys.h"
#include "frame/kernels/reduce/column_reduce.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Booleans are not integers here, so callers that accept them test for BOOL separately.
bool numeric_id(arrow::Type::type id) { return arrow::is_integer(id) || arrow::is_floating(id); }

// Returns the series' own chunks when the type already matches; otherwise the cast makes new
// chunks. Either way the callers may downcast each chunk to the array class of `to`.
Result<std::shared_ptr<arrow::ChunkedArray>> cast_chunks(const Series& s, const std::shared_ptr<arrow::DataType>& to) {
  BRUMO_TRY(ensure_compute());
  if (s.type()->Equals(*to)) return s.data();
  // Unsafe: u64 values past i64 wrap, which is what a wrapping sum wants.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(s.data()), to, cp::CastOptions::Unsafe()));
  return out.chunked_array();
}

// Calls f(value) for every valid f64 of the series cast to f64.
template <typename F>
Status each_double(const Series& s, F&& f) {
  // The cast finishes before the first call to f, so a failed cast leaves the caller's
  // accumulators untouched.
  BRUMO_ASSIGN_OR_RETURN(auto chunks, cast_chunks(s, arrow::float64()));
  for (const auto& chunk : chunks->chunks()) {
    const auto& a = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i)
      if (a.IsValid(i)) f(a.Value(i));
  }
  return Status();
}

}  // namespace

// Tries column_extreme first and falls back to Arrow's min or max kernel when that yields no
// value.
Result<std::shared_ptr<arrow::Scalar>> series_extreme(const Series& series, bool largest) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto fast, column_extreme(*series.data(), largest));
  if (fast) return std::move(*fast);
  // An empty or all-null series ends here with a null of its own type, so the kernel runs only
  // when there is a value to find.
  if (series.length() == series.null_count()) return arrow::MakeNullScalar(series.type());
  cp::ScalarAggregateOptions options(true, 1);
  FRAME_ASSIGN_OR_RETURN(auto out,
                         cp::CallFunction(largest ? "max" : "min", {arrow::Datum(series.data())}, &options));
  return out.scalar();
}

// The sum modulo 2^64, read as signed; nulls add nothing and a series without values gives 0. A
// failed fast path is not reported: the chunk loop below takes over.
Result<int64_t> series_sum_i64(const Series& series) {
  if (auto fast = column_wrapping_sum(*series.data()); fast.ok()) return static_cast<int64_t>(*fast);
  BRUMO_ASSIGN_OR_RETURN(auto chunks, cast_chunks(series, arrow::int64()));
  uint64_t total = 0;  // unsigned: sums wrap rather than overflow
  for (const auto& chunk : chunks->chunks()) {
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i)
      if (a.IsValid(i)) total += static_cast<uint64_t>(a.Value(i));
  }
  return static_cast<int64_t>(total);
}

Result<double> series_sum_f64(const Series& series) {
  if (auto fast = column_float_sum(*series.data()); fast.ok()) return fast->total;
  double total = 0.0;
  BRUMO_TRY(each_double(series, [&](double v) { total += v; }));
  return total;
}

// One sum per row: a null row gives null, an empty row or one holding only nulls gives 0. Rows are
// added up in f64 or i64, then cast to the output type.
Result<Series> series_list_sum(const Series& lists) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto array, lists.combined());
  if (array->type()->id() != arrow::Type::LIST && array->type()->id() != arrow::Type::LARGE_LIST)
    return BrumoErr::Err("list sum of a column of type " + array->type()->ToString());
  // Brings large lists to the plain list layout, so that the single ListArray cast below fits
  // both.
  FRAME_ASSIGN_OR_RETURN(auto as_list, cp::Cast(*array, arrow::list(array->type()->field(0)->type())));
  const auto& rows = static_cast<const arrow::ListArray&>(*as_list);
  auto inner = rows.value_type();
  const bool floats = arrow::is_floating(inner->id());
  // Row sums take the type a column sum of the inner values would.
  std::shared_ptr<arrow::DataType> out_type = inner;
  // Small integers widen because their sums soon outgrow them: two i8 values of 100 make 200.
  // Wider integers and floats keep the inner type.
  if (inner->id() == arrow::Type::BOOL) out_type = arrow::uint32();
  else if (!floats && inner->bit_width() < 32) out_type = arrow::int64();
  // The whole child array is cast at once, keeping its positions, so the row offsets still index
  // into it.
  FRAME_ASSIGN_OR_RETURN(auto values, cp::Cast(*rows.values(), floats ? arrow::float64() : arrow::int64(),
                                                cp::CastOptions::Unsafe()));
  std::unique_ptr<arrow::ArrayBuilder> builder;
  FRAME_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), floats ? arrow::float64() : arrow::int64(),
                                         &builder));
  for (int64_t r = 0; r < rows.length(); ++r) {
    if (rows.IsNull(r)) {
      FRAME_RETURN_NOT_OK(builder->AppendNull());
      continue;
    }
    // With offsets 0, 2, 2, 5 the rows cover [0,2), [2,2) and [2,5); the middle one is empty and
    // its loop does not run.
    const int64_t begin = rows.value_offset(r), end = rows.value_offset(r + 1);
    if (floats) {
      const auto& v = static_cast<const arrow::DoubleArray&>(*values);
      double total = 0.0;
      for (int64_t i = begin; i < end; ++i)
        if (v.IsValid(i)) total += v.Value(i);
      FRAME_RETURN_NOT_OK(static_cast<arrow::DoubleBuilder&>(*builder).Append(total));
    } else {
      const auto& v = static_cast<const arrow::Int64Array&>(*values);
      uint64_t total = 0;
      for (int64_t i = begin; i < end; ++i)
        if (v.IsValid(i)) total += static_cast<uint64_t>(v.Value(i));
      FRAME_RETURN_NOT_OK(static_cast<arrow::Int64Builder&>(*builder).Append(static_cast<int64_t>(total)));
    }
  }
  FRAME_ASSIGN_OR_RETURN(auto summed, builder->Finish());
  // Needed where the accumulator is wider than the result, as for booleans (i64 to u32) and f32
  // (f64 to f32).
  if (!summed->type()->Equals(*out_type)) {
    FRAME_ASSIGN_OR_RETURN(summed, cp::Cast(*summed, out_type));
  }
  return Series(lists.name(), summed);
}

// The mean of the valid values; a type without a mean gives an empty optional, not an error, and
// so does a series without values.
Result<std::optional<double>> series_mean(const Series& series) {
  auto id = series.type()->id();
  bool temporal = id == arrow::Type::DATE32 || id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION ||
                  id == arrow::Type::TIME64 || id == arrow::Type::TIME32 || id == arrow::Type::DATE64;
  const bool decimal = id == arrow::Type::DECIMAL128 || id == arrow::Type::DECIMAL256;
  if (!numeric_id(id) && id != arrow::Type::BOOL && !temporal && !decimal) return std::optional<double>();
  if (!decimal) {
    // Temporal values by their stored counts.
    BRUMO_ASSIGN_OR_RETURN(FloatSum sum, column_float_sum(*series.data()));
    if (sum.count == 0) return std::optional<double>();
    return std::optional<double>(sum.total / static_cast<double>(sum.count));
  }
  // Only decimals get here; they are cast to f64 value by value, with the count kept alongside.
  Series input = series;
  double total = 0.0;
  int64_t n = 0;
  BRUMO_TRY(each_double(input, [&](double v) {
    total += v;
    ++n;
  }));
  if (n == 0) return std::optional<double>();
  return std::optional<double>(total / static_cast<double>(n));
}

// Variance, or standard deviation when `root` is set, in one pass over the valid values.
Result<std::optional<double>> series_dispersion(const Series& series, int ddof, bool root) {
  // Welford's update keeps the sum of squared deviations accurate.
  double mean = 0.0, m2 = 0.0;
  int64_t n = 0;
  BRUMO_TRY(each_double(series, [&](double v) {
    ++n;
    const double d = v - mean;
    mean += d / static_cast<double>(n);
    // One factor uses the mean before the update, the other the mean after it, so this must follow
    // the line above. For 2, 4, 6, m2 goes 0, 2, 8; with ddof 1 the variance is 8 / 2 = 4 and its
    // root 2.
    m2 += d * (v - mean);
  }));
  // Keeps the divisor positive: with ddof 1 a single value has no variance, with ddof 0 only an
  // empty series has none.
  if (n <= ddof) return std::optional<double>();
  const double var = m2 / static_cast<double>(n - ddof);
  return std::optional<double>(root ? std::sqrt(var) : var);
}

// Population skewness, m3 / m2^1.5. The values are collected first because the deviations need the
// finished mean.
Result<std::optional<double>> series_skew(const Series& series) {
  std::vector<double> xs;
  BRUMO_TRY(each_double(series, [&](double v) { xs.push_back(v); }));
  if (xs.empty()) return std::optional<double>();
  double mean = 0.0;
  for (double v : xs) mean += v;
  mean /= static_cast<double>(xs.size());
  double m2 = 0.0, m3 = 0.0;
  for (double v : xs) {
    const double d = v - mean;
    m2 += d * d;
    m3 += d * d * d;
  }
  m2 /= static_cast<double>(xs.size());
  m3 /= static_cast<double>(xs.size());
  // For 0, 0, 3 the mean is 1, m2 is 6 / 3 = 2 and m3 is 6 / 3 = 2, giving about 0.707. A single
  // finite value gives 0 / 0, which is NaN.
  return std::optional<double>(m3 / std::pow(m2, 1.5));
}

Result<int64_t> series_n_unique(const Series& series) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto numbered, distinct_count_by_numbering(series));
  if (numbered) return *numbered;
  // Symbols become their texts before views are removed, and float_keys then prepares the input
  // the kernel counts.
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(series));
  // The distinct count has no kernel for text views.
  BRUMO_ASSIGN_OR_RETURN(auto viewless, without_views(decoded));
  BRUMO_ASSIGN_OR_RETURN(auto input, float_keys(viewless));
  // ALL counts null as one more distinct value: 1, 1, null gives 2.
  cp::CountOptions options(cp::CountOptions::ALL);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("count_distinct", {arrow::Datum(input.data())}, &options));
  return static_cast<const arrow::Int64Scalar&>(*out.scalar()).value;
}

}  // namespace brumo::frame
