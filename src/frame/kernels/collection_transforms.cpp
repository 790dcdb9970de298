#include "frame/kernels/ewm.h"
#include "frame/kernels/collection_transforms.h"
#include "frame/column/view_columns.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include <cmath>
#include <numeric>
#include <type_traits>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/chunk_maps.h"
#include "frame/column/compute.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_frame.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// `lossy` allows integers too large for a float's mantissa (their sign and
// magnitude order survive rounding).
Result<std::shared_ptr<arrow::ChunkedArray>> cast_chunked(const std::shared_ptr<arrow::ChunkedArray>& data,
                                                          const std::shared_ptr<arrow::DataType>& type,
                                                          bool lossy = false) {
  if (data->type()->Equals(*type)) return data;
  const auto options = lossy ? cp::CastOptions::Unsafe(type) : cp::CastOptions::Safe(type);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(data), options));
  return out.chunked_array();
}

// A one-value bound as a scalar (broadcast by the kernels), a full one as
// its column; anything else is refused.
Result<arrow::Datum> bound_datum(const Series& bound, int64_t length) {
  if (bound.length() == 1 && length != 1) {
    FRAME_ASSIGN_OR_RETURN(auto scalar, bound.data()->GetScalar(0));
    return arrow::Datum(scalar);
  }
  if (bound.length() != length)
    return BrumoErr::Err("clip bound of length " + std::to_string(bound.length()) +
                         " does not match the column's length " + std::to_string(length));
  return arrow::Datum(bound.data());
}

// Row order as an Arrow index array.
Result<std::shared_ptr<arrow::Array>> index_array(const std::vector<int64_t>& rows) {
  arrow::Int64Builder builder;
  FRAME_RETURN_NOT_OK(builder.AppendValues(rows));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return out;
}

// The rows picked; views (as polars hands them over) made plain first,
// as the selection kernel takes no views.
Result<Series> take_rows(const Series& series, const std::vector<int64_t>& rows) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto index, index_array(rows));
  BRUMO_ASSIGN_OR_RETURN(auto input, without_views(series));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(input.data()), arrow::Datum(index)));
  return Series(series.name(), out.chunked_array());
}

// SplitMix64: a small, fast generator whose whole state is the seed, so a
// permutation is reproducible from the one number that names it.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, range) for range >= 1, by a 128-bit product with
  // rejection of the biased low part.
  uint64_t below(uint64_t range) {
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * range;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < range) {
      const uint64_t threshold = (0 - range) % range;
      while (low < threshold) {
        m = static_cast<unsigned __int128>(next()) * range;
        low = static_cast<uint64_t>(m);
      }
    }
    return static_cast<uint64_t>(m >> 64);
  }
};

std::shared_ptr<arrow::DataType> cumulative_type(const arrow::DataType& type, Cumulative kind) {
  const auto id = type.id();
  if (kind == Cumulative::Sum) {
    if (id == arrow::Type::BOOL) return arrow::uint32();
    if (id == arrow::Type::INT8 || id == arrow::Type::INT16 || id == arrow::Type::UINT8 ||
        id == arrow::Type::UINT16)
      return arrow::int64();
  }
  if (kind == Cumulative::Prod) {
    if (id == arrow::Type::UINT64) return arrow::uint64();
    if (arrow::is_integer(id) || id == arrow::Type::BOOL) return arrow::int64();
  }
  return nullptr;
}

Result<Series> running_count(const Series& series) {
  arrow::UInt32Builder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(series.length()));
  uint32_t count = 0;
  for (const auto& chunk : series.data()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (chunk->IsValid(i)) ++count;
      builder.UnsafeAppend(count);
    }
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return Series(series.name(), out);
}

Result<std::vector<double>> present_doubles(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto data, cast_chunked(series.data(), arrow::float64(), true));
  std::vector<double> out;
  out.reserve(static_cast<size_t>(series.length() - series.null_count()));
  for (const auto& chunk : data->chunks()) {
    const auto& a = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i)
      if (a.IsValid(i)) out.push_back(a.Value(i));
  }
  return out;
}

}  // namespace

bool is_numeric_type(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id());
}

Result<Series> series_sign_float(const Series& series) {
  BRUMO_TRY(ensure_compute());
  // A zero keeps itself (and its sign bit), NaN stays NaN, every other
  // value becomes 1 with its sign; null slots stay null.
  auto rule = [](auto x) -> decltype(x) {
    if (x == 0 || std::isnan(x)) return x;
    return std::signbit(x) ? decltype(x)(-1) : decltype(x)(1);
  };
  if (series.type()->id() == arrow::Type::FLOAT)
    return chunk_map<arrow::FloatType, arrow::FloatType>(series, arrow::float32(), rule);
  BRUMO_ASSIGN_OR_RETURN(auto wide, cast_chunked(series.data(), arrow::float64(), true));
  return chunk_map<arrow::DoubleType, arrow::DoubleType>(Series(series.name(), wide), arrow::float64(), rule);
}

Result<Series> series_sign(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto signs, series_sign_float(series));
  BRUMO_ASSIGN_OR_RETURN(auto wide, cast_chunked(signs.data(), arrow::float64()));
  // As integers: NaN has no sign and becomes null.
  return option_chunk_map<arrow::DoubleType, arrow::Int64Type>(
      Series(series.name(), wide), arrow::int64(), [](double x) -> std::optional<int64_t> {
        if (std::isnan(x)) return std::nullopt;
        return static_cast<int64_t>(x);
      });
}

namespace {

// A bound in the values' type: fractions are cut off as a cast of floats
// to integers does, a bound outside the type's range is an error.
Result<std::shared_ptr<arrow::ChunkedArray>> bound_in_type(const Series& bound,
                                                           const std::shared_ptr<arrow::DataType>& type) {
  if (bound.type()->Equals(*type)) return bound.data();
  auto options = cp::CastOptions::Safe(type);
  options.allow_float_truncate = true;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(bound.data()), options));
  return out.chunked_array();
}

}  // namespace

Result<Series> series_clip(const Series& values, const Series& lower, const Series& upper) {
  BRUMO_TRY(ensure_compute());
  const auto& type = values.type();
  BRUMO_ASSIGN_OR_RETURN(auto lo_data, bound_in_type(lower, type));
  BRUMO_ASSIGN_OR_RETURN(auto hi_data, bound_in_type(upper, type));
  const int64_t n = values.length();
  BRUMO_ASSIGN_OR_RETURN(auto lo, bound_datum(Series("", lo_data), n));
  BRUMO_ASSIGN_OR_RETURN(auto hi, bound_datum(Series("", hi_data), n));
  arrow::Datum v(values.data());
  // A missing bound element stands for the row as it is at that step, so
  // that side leaves it unchanged; a missing value then stays missing. The
  // upper side falls back to the raised value, not the original one, or a
  // missing upper bound would undo the lower one.
  FRAME_ASSIGN_OR_RETURN(auto lo_filled, cp::CallFunction("coalesce", {lo, v}));
  cp::ElementWiseAggregateOptions keep_nulls(false);
  FRAME_ASSIGN_OR_RETURN(auto raised, cp::CallFunction("max_element_wise", {v, lo_filled}, &keep_nulls));
  FRAME_ASSIGN_OR_RETURN(auto hi_filled, cp::CallFunction("coalesce", {hi, raised}));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("min_element_wise", {raised, hi_filled}, &keep_nulls));
  if (out.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*out.scalar(), n));
    return Series(values.name(), a);
  }
  if (out.is_array()) return Series(values.name(), out.make_array());
  return Series(values.name(), out.chunked_array());
}

Result<Series> series_is_in(const Series& values, const Series& set) {
  BRUMO_TRY(ensure_compute());
  // Symbols compare by their texts, and views as plain arrays.
  BRUMO_ASSIGN_OR_RETURN(auto left, decode_symbols(values));
  BRUMO_ASSIGN_OR_RETURN(auto right, decode_symbols(set));
  BRUMO_ASSIGN_OR_RETURN(left, without_views(left));
  BRUMO_ASSIGN_OR_RETURN(right, without_views(right));
  BRUMO_ASSIGN_OR_RETURN(auto set_data, cast_chunked(right.data(), left.type()));
  cp::SetLookupOptions options(arrow::Datum(set_data), cp::SetLookupOptions::MATCH);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("is_in", {arrow::Datum(left.data())}, &options));
  return Series(values.name(), out.chunked_array());
}

Result<Series> series_shift(const Series& series, int64_t n) {
  const int64_t length = series.length();
  const auto& type = series.type();
  // |n| compared in unsigned form: the most negative n has no positive twin.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (magnitude >= static_cast<uint64_t>(length)) {
    FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(type, length));
    return Series(series.name(), nulls);
  }
  const int64_t k = static_cast<int64_t>(magnitude);
  FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(type, k));
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  // The kept part is a slice of the column: its chunks are shared.
  const auto kept = n > 0 ? series.data()->Slice(0, length - k) : series.data()->Slice(k);
  if (n > 0) chunks.push_back(nulls);
  for (const auto& c : kept->chunks()) chunks.push_back(c);
  if (n < 0) chunks.push_back(nulls);
  return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

namespace {

// A running sum of f64 or i64 values (wrapping) in one pass, in row
// order as the general kernel adds them; a null stays null and adds
// nothing.
template <typename T>
Result<Series> running_sum(const Series& series, const std::shared_ptr<arrow::ChunkedArray>& data) {
  const int64_t n = data->length();
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(n * int64_t{sizeof(T)}));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;
  if (data->null_count() > 0) {
    FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateBitmap(n));
  }
  using Wide = std::conditional_t<std::is_same_v<T, double>, double, uint64_t>;
  Wide total = 0;
  int64_t row = 0;
  for (const auto& chunk : data->chunks()) {
    const int64_t length = chunk->length();
    if (length == 0) continue;
    const T* in = reinterpret_cast<const T*>(chunk->data()->buffers[1]->data()) + chunk->offset();
    if (chunk->null_count() == 0) {
      for (int64_t i = 0; i < length; ++i) {
        total += static_cast<Wide>(in[i]);
        out[row + i] = static_cast<T>(total);
      }
      if (validity) arrow::bit_util::SetBitsTo(validity->mutable_data(), row, length, true);
    } else {
      for (int64_t i = 0; i < length; ++i) {
        const bool valid = chunk->IsValid(i);
        if (valid) total += static_cast<Wide>(in[i]);
        out[row + i] = valid ? static_cast<T>(total) : T{};
        arrow::bit_util::SetBitTo(validity->mutable_data(), row + i, valid);
      }
    }
    row += length;
  }
  auto array = arrow::MakeArray(arrow::ArrayData::Make(data->type(), n, {validity, values}, data->null_count()));
  return Series(series.name(), array);
}

}  // namespace

Result<Series> series_cumulative(const Series& series, Cumulative kind) {
  BRUMO_TRY(ensure_compute());
  if (kind == Cumulative::Count) return running_count(series);
  auto data = series.data();
  if (auto wide = cumulative_type(*series.type(), kind)) {
    BRUMO_ASSIGN_OR_RETURN(data, cast_chunked(data, wide));
  }
  if (kind == Cumulative::Sum && data->type()->id() == arrow::Type::DOUBLE) return running_sum<double>(series, data);
  if (kind == Cumulative::Sum && data->type()->id() == arrow::Type::INT64) return running_sum<int64_t>(series, data);
  const char* fn = kind == Cumulative::Max   ? "cumulative_max"
                   : kind == Cumulative::Min ? "cumulative_min"
                   : kind == Cumulative::Sum ? "cumulative_sum"
                                             : "cumulative_prod";
  cp::CumulativeOptions options(/*skip_nulls=*/true);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction(fn, {arrow::Datum(data)}, &options));
  return Series(series.name(), out.chunked_array());
}

Result<Series> series_reverse(const Series& series) {
  std::vector<int64_t> rows(static_cast<size_t>(series.length()));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int64_t>(rows.size() - 1 - i);
  return take_rows(series, rows);
}

Result<Series> series_shuffle(const Series& series, uint64_t seed) {
  std::vector<int64_t> rows(static_cast<size_t>(series.length()));
  std::iota(rows.begin(), rows.end(), int64_t{0});
  SplitMix64 g{seed};
  // Fisher-Yates from the end: every permutation equally likely.
  for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[g.below(i)]);
  return take_rows(series, rows);
}

Result<Series> series_unique_stable(const Series& series) {
  // Symbols are grouped by their texts and coded again afterwards.
  const bool symbols = is_symbol_type(*series.type());
  BRUMO_ASSIGN_OR_RETURN(auto shared, unify_symbols(series));
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(shared));
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(decoded));
  BRUMO_ASSIGN_OR_RETURN(auto df, DataFrame::from_columns({plain.rename("x")}));
  BRUMO_ASSIGN_OR_RETURN(auto distinct, frame_distinct_rows(df));
  Series out = distinct.column(0).rename(series.name());
  if (symbols) return encode_symbols(out);
  return out;
}

Result<DataFrame> frame_distinct_rows(const DataFrame& df) { return LazyFrame::scan(df).distinct().collect(); }

Result<DataFrame> frame_transpose(const DataFrame& df) {
  BRUMO_TRY(ensure_compute());
  const int width = df.width();
  const int64_t height = df.height();
  std::vector<Series> columns;
  if (width == 0) return DataFrame();
  // One element type for all: the first column's when all agree, f64 when
  // all are numbers of differing types, else the text form.
  std::shared_ptr<arrow::DataType> type = df.column(0).type();
  bool same = true, numeric = true;
  for (int c = 0; c < width; ++c) {
    const auto& t = df.column(c).type();
    same = same && t->Equals(*type);
    numeric = numeric && is_numeric_type(*t);
  }
  if (!same) {
    if (!numeric)
      return BrumoErr::Err("failed to determine supertype of the columns' types for transpose");
    type = arrow::float64();
  }
  std::vector<std::shared_ptr<arrow::Array>> parts;
  for (int c = 0; c < width; ++c) {
    BRUMO_ASSIGN_OR_RETURN(auto series, decode_symbols(df.column(c)));
    BRUMO_ASSIGN_OR_RETURN(auto data, cast_chunked(series.data(), is_symbol_type(*type) ? arrow::utf8() : type));
    for (const auto& chunk : data->chunks()) parts.push_back(chunk);
  }
  auto all_type = is_symbol_type(*type) ? arrow::utf8() : type;
  FRAME_ASSIGN_OR_RETURN(auto all, arrow::Concatenate(parts));
  if (parts.empty()) { FRAME_ASSIGN_OR_RETURN(all, arrow::MakeEmptyArray(all_type)); }
  Series whole("", all);
  for (int64_t r = 0; r < height; ++r) {
    std::vector<int64_t> rows(static_cast<size_t>(width));
    for (int c = 0; c < width; ++c) rows[static_cast<size_t>(c)] = static_cast<int64_t>(c) * height + r;
    BRUMO_ASSIGN_OR_RETURN(auto column, take_rows(whole, rows));
    columns.push_back(column.rename("column_" + std::to_string(r)));
  }
  return DataFrame::from_columns(columns);
}

Result<std::shared_ptr<arrow::Scalar>> series_product(const Series& series) {
  BRUMO_TRY(ensure_compute());
  const auto id = series.type()->id();
  std::shared_ptr<arrow::DataType> type = id == arrow::Type::UINT64 ? arrow::uint64()
                                          : arrow::is_integer(id)   ? arrow::int64()
                                                                    : series.type();
  BRUMO_ASSIGN_OR_RETURN(auto data, cast_chunked(series.data(), type));
  cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/0);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("product", {arrow::Datum(data)}, &options));
  auto scalar = out.scalar();
  if (!scalar->type->Equals(*type)) { FRAME_ASSIGN_OR_RETURN(scalar, scalar->CastTo(type)); }
  return scalar;
}

Result<std::optional<double>> series_kurtosis(const Series& series) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto xs, present_doubles(series));
  if (xs.empty()) return std::optional<double>();
  double mean = 0.0;
  for (double x : xs) mean += x;
  mean /= static_cast<double>(xs.size());
  double m2 = 0.0, m4 = 0.0;
  for (double x : xs) {
    const double d = (x - mean) * (x - mean);
    m2 += d;
    m4 += d * d;
  }
  m2 /= static_cast<double>(xs.size());
  m4 /= static_cast<double>(xs.size());
  return std::optional<double>(m4 / (m2 * m2) - 3.0);
}

Result<std::optional<double>> series_median(const Series& series) {
  if (!is_numeric_type(*series.type()) || series.length() == series.null_count()) return std::optional<double>();
  // The kernel passes over NaN; here it is the largest value, as in every
  // other median and quantile.
  if (has_nan(series)) return series_quantile(series, 0.5);
  BRUMO_TRY(ensure_compute());
  cp::QuantileOptions options(0.5, cp::QuantileOptions::LINEAR, /*skip_nulls=*/true, /*min_count=*/0);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("quantile", {arrow::Datum(series.data())}, &options));
  std::shared_ptr<arrow::Scalar> cell;
  if (out.is_scalar()) {
    cell = out.scalar();
  } else {
    auto values = out.is_array() ? std::make_shared<arrow::ChunkedArray>(out.make_array()) : out.chunked_array();
    if (values->length() < 1) return std::optional<double>();
    FRAME_ASSIGN_OR_RETURN(cell, values->GetScalar(0));
  }
  if (!cell->is_valid) return std::optional<double>();
  FRAME_ASSIGN_OR_RETURN(auto wide, cell->CastTo(arrow::float64()));
  return std::optional<double>(static_cast<const arrow::DoubleScalar&>(*wide).value);
}

}  // namespace brumo::frame
