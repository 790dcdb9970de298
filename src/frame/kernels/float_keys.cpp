/*
 * Rewrites float arrays so that equal keys have equal bits, copying only when something has to
 * change. rewrite scans for the first value that needs it and returns the input pointer if there
 * is none; the Series overload runs the array overload per chunk and compares pointers to see
 * whether to build a new series.
 */
#include "frame/kernels/float_keys.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/column/arrow_status.h"

namespace brumo::frame {
namespace {

// The bits of the one zero and the one NaN every key of them becomes.
template <typename T>
bool canonical(T x) {
  // Both zeros equal T(0), so the sign bit is what tells -0.0 apart.
  if (x == T(0)) return !std::signbit(x);
  if (!std::isnan(x)) return true;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  // NaN differs from itself under ==, so the bytes are compared with the chosen pattern.
  return std::memcmp(&x, &nan, sizeof(T)) == 0;
}

template <typename T>
T canonical_value(T x) {
  if (x == T(0)) return T(0);
  return std::isnan(x) ? std::numeric_limits<T>::quiet_NaN() : x;
}

template <typename ArrowType>
Result<std::shared_ptr<arrow::Array>> rewrite(const std::shared_ptr<arrow::Array>& array) {
  using T = typename ArrowType::c_type;
  const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(*array);
  const T* in = typed.raw_values();
  const int64_t n = typed.length();
  // Slots under nulls are examined as well, so a -0.0 there also leads to a copy.
  int64_t first = 0;
  while (first < n && canonical(in[first])) ++first;
  if (first == n) return array;
  FRAME_ASSIGN_OR_RETURN(auto buffer, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T))));
  T* out = reinterpret_cast<T*>(buffer->mutable_data());
  // Everything before first is already in canonical form and is copied in one block.
  std::memcpy(out, in, static_cast<size_t>(first) * sizeof(T));
  for (int64_t i = first; i < n; ++i) out[i] = canonical_value(in[i]);
  // Copy duplicates the description and shares the buffers, so replacing members below leaves the
  // input array as it was.
  auto data = array->data()->Copy();
  if (data->offset != 0 && data->buffers[0]) {
    // The new values start at 0, so the validity is copied to start there too.
    FRAME_ASSIGN_OR_RETURN(data->buffers[0], arrow::internal::CopyBitmap(arrow::default_memory_pool(),
                                                                         typed.null_bitmap_data(), data->offset, n));
  }
  data->offset = 0;
  data->buffers[1] = std::shared_ptr<arrow::Buffer>(std::move(buffer));
  return arrow::MakeArray(data);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> float_keys(const std::shared_ptr<arrow::Array>& array) {
  switch (array->type_id()) {
    case arrow::Type::DOUBLE: return rewrite<arrow::DoubleType>(array);
    case arrow::Type::FLOAT: return rewrite<arrow::FloatType>(array);
    default: return array;
  }
}

Result<Series> float_keys(const Series& series) {
  const auto id = series.type()->id();
  if (id != arrow::Type::DOUBLE && id != arrow::Type::FLOAT) return series;
  arrow::ArrayVector chunks;
  bool changed = false;
  for (const auto& chunk : series.data()->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, float_keys(chunk));
    changed = changed || out != chunk;
    chunks.push_back(std::move(out));
  }
  if (!changed) return series;
  return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), series.type()));
}

}  // namespace brumo::frame
