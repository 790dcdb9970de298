// The non-strict cast of a series and the null fill of one series from
// another.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <limits>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/table_append.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Casts that refuse overflow but keep a float's whole part and an instant's
// day, as a non-strict cast does.
cp::CastOptions lenient_options() {
  auto options = cp::CastOptions::Safe();
  options.allow_float_truncate = true;
  options.allow_time_truncate = true;
  return options;
}

bool is_symbol_target(const arrow::DataType& type) { return is_symbol_type(type); }

// Cell by cell, each cell that the safe cast refuses becoming null. Only
// reached when the whole-column safe cast has failed.
Result<std::shared_ptr<arrow::Array>> cast_cells(const arrow::Array& chunk,
                                                 const std::shared_ptr<arrow::DataType>& type) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  FRAME_RETURN_NOT_OK(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  FRAME_RETURN_NOT_OK(builder->Reserve(chunk.length()));
  for (int64_t i = 0; i < chunk.length(); ++i) {
    FRAME_ASSIGN_OR_RETURN(auto cell, chunk.GetScalar(i));
    // The scalar's own CastTo wraps; the checked kernel refuses instead.
    auto cast = cell->is_valid ? cp::Cast(arrow::Datum(cell), type, lenient_options())
                               : arrow::Result<arrow::Datum>(arrow::Status::Invalid("null"));
    if (cast.ok() && cast->scalar()->is_valid) {
      FRAME_RETURN_NOT_OK(builder->AppendScalar(*cast->scalar()));
    } else {
      FRAME_RETURN_NOT_OK(builder->AppendNull());
    }
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder->Finish(&out));
  return out;
}

// Floats into integers over the buffers: the whole part when it fits the
// target, null for NaN, infinities and values out of range (converting
// those would be undefined).
template <typename Target>
Result<std::shared_ptr<arrow::Array>> float_to_int(const arrow::Array& chunk) {
  using T = typename Target::c_type;
  FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(chunk, arrow::float64()));
  const auto& values = static_cast<const arrow::DoubleArray&>(*wide);
  arrow::NumericBuilder<Target> builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(values.length()));
  // Bounds as doubles: the largest is exclusive (2^63 for i64 is exact).
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
  for (int64_t i = 0; i < values.length(); ++i) {
    double x = values.IsNull(i) ? std::nan("") : std::trunc(values.Value(i));
    if (std::isnan(x) || x < low || x >= high) builder.UnsafeAppendNull();
    else builder.UnsafeAppend(static_cast<T>(x));
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return out;
}

Result<std::shared_ptr<arrow::Array>> float_to_int_chunk(const arrow::Array& chunk, const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT8: return float_to_int<arrow::Int8Type>(chunk);
    case arrow::Type::INT16: return float_to_int<arrow::Int16Type>(chunk);
    case arrow::Type::INT32: return float_to_int<arrow::Int32Type>(chunk);
    case arrow::Type::INT64: return float_to_int<arrow::Int64Type>(chunk);
    case arrow::Type::UINT8: return float_to_int<arrow::UInt8Type>(chunk);
    case arrow::Type::UINT16: return float_to_int<arrow::UInt16Type>(chunk);
    case arrow::Type::UINT32: return float_to_int<arrow::UInt32Type>(chunk);
    default: return float_to_int<arrow::UInt64Type>(chunk);
  }
}

}  // namespace

Result<Series> series_cast_lenient(const Series& series, const std::shared_ptr<arrow::DataType>& type) {
  BRUMO_TRY(ensure_compute());
  if (series.type()->Equals(*type)) return series;
  auto data = series.data();
  if (is_symbol_target(*type)) {
    // Symbols are texts over the shared category set.
    if (data->type()->id() != arrow::Type::STRING) {
      FRAME_ASSIGN_OR_RETURN(auto text, cp::Cast(data, arrow::utf8()));
      data = text.chunked_array();
    }
    FRAME_ASSIGN_OR_RETURN(auto dict, cp::Cast(data, arrow::dictionary(arrow::int32(), arrow::utf8())));
    return unify_symbols(Series(series.name(), dict.chunked_array()));
  }
  if (data->type()->id() == arrow::Type::DICTIONARY) {
    FRAME_ASSIGN_OR_RETURN(auto text, cp::Cast(data, arrow::utf8()));
    data = text.chunked_array();
  }
  if (arrow::is_floating(data->type()->id()) && arrow::is_integer(type->id())) {
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& chunk : data->chunks()) {
      BRUMO_ASSIGN_OR_RETURN(auto out, float_to_int_chunk(*chunk, *type));
      chunks.push_back(std::move(out));
    }
    return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
  }
  auto whole = cp::Cast(data, type, lenient_options());
  if (whole.ok()) return Series(series.name(), whole->chunked_array());
  // The kernel exists but refused some cells: refuse them one by one.
  if (!cp::CanCast(*data->type(), *type)) return from_arrow(whole.status());
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& chunk : data->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, cast_cells(*chunk, type));
    chunks.push_back(std::move(out));
  }
  return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

Result<Series> series_fill_null(const Series& primary, const Series& fallback) {
  BRUMO_TRY(ensure_compute());
  arrow::Datum fill;
  if (fallback.length() == 1 && primary.length() != 1) {
    FRAME_ASSIGN_OR_RETURN(auto scalar, fallback.data()->GetScalar(0));
    fill = arrow::Datum(std::move(scalar));
  } else if (fallback.length() == primary.length()) {
    fill = arrow::Datum(fallback.data());
  } else {
    return BrumoErr::Err(lengths_error(primary.length(), fallback.length()));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("coalesce", {arrow::Datum(primary.data()), fill}));
  return Series(primary.name(), out.chunked_array());
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Series> series_append(const Series& left, const Series& right) {
  BRUMO_ASSIGN_OR_RETURN(auto a, unify_symbols(left));
  BRUMO_ASSIGN_OR_RETURN(auto b, unify_symbols(right));
  auto at = a.type(), bt = b.type();
  bool symbols = is_symbol_type(*at) && is_symbol_type(*bt);
  if (!symbols && !at->Equals(*bt))
    return BrumoErr::Err("cannot append series, data types don't match: '" + dtype_display(*at) + "' and '" +
                         dtype_display(*bt) + "'");
  BRUMO_ASSIGN_OR_RETURN(auto data, append_chunks(*a.data(), *b.data()));
  return Series(left.name(), std::move(data));
}

}  // namespace brumo::frame
