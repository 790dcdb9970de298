// Per-value rules carried over every chunk of a column. The result keeps the
// column's name, length and chunk boundaries; a null slot stays null.
//
//   chunk_map<In, Out>(series, out_type, f)   f(in value) -> out value, run
//       over every slot (null slots included, their results hidden by the
//       shared validity), so f must be total and free of side effects.
//   bit_chunk_map<In>(series, f)               the same with a boolean result
//       packed into bits.
//   option_chunk_map<In, Out>(series, out_type, f)  f sees valid slots only
//       and answers std::optional<out value>; nullopt gives a null slot.
//
// In and Out are Arrow type classes (arrow::DoubleType, arrow::Int64Type,
// arrow::StringType, ...). Only the few files that map columns include this.
#pragma once

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "frame/column/arrow_status.h"
#include "frame/column/series.h"

namespace brumo::frame {
namespace chunk_detail {

// The chunk's validity for a result of the same length starting at offset
// zero: shared when the chunk starts at zero, else the bits copied out.
inline Result<std::shared_ptr<arrow::Buffer>> validity_of(const arrow::ArrayData& data) {
  const auto& bits = data.buffers.empty() ? nullptr : data.buffers[0];
  if (!bits || data.null_count == 0) return std::shared_ptr<arrow::Buffer>();
  if (data.offset == 0) return bits;
  FRAME_ASSIGN_OR_RETURN(auto copy, arrow::internal::CopyBitmap(arrow::default_memory_pool(), bits->data(),
                                                                data.offset, data.length));
  return std::shared_ptr<arrow::Buffer>(std::move(copy));
}

inline Series assemble(const Series& series, std::vector<std::shared_ptr<arrow::Array>> chunks,
                       const std::shared_ptr<arrow::DataType>& type) {
  return Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

}  // namespace chunk_detail

template <typename In, typename Out, typename F>
Result<Series> chunk_map(const Series& series, const std::shared_ptr<arrow::DataType>& out_type, F f) {
  using InArray = typename arrow::TypeTraits<In>::ArrayType;
  using OutC = typename arrow::TypeTraits<Out>::CType;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  chunks.reserve(static_cast<size_t>(series.data()->num_chunks()));
  for (const auto& chunk : series.data()->chunks()) {
    const auto& in = static_cast<const InArray&>(*chunk);
    const int64_t n = in.length();
    FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(OutC))));
    auto* out = reinterpret_cast<OutC*>(values->mutable_data());
    const auto* raw = in.raw_values();
    for (int64_t i = 0; i < n; ++i) out[i] = f(raw[i]);
    BRUMO_ASSIGN_OR_RETURN(auto validity, chunk_detail::validity_of(*in.data()));
    const int64_t nulls = validity ? in.null_count() : 0;
    auto data = arrow::ArrayData::Make(out_type, n, {std::move(validity), std::move(values)}, nulls);
    chunks.push_back(arrow::MakeArray(std::move(data)));
  }
  return chunk_detail::assemble(series, std::move(chunks), out_type);
}

template <typename In, typename F>
Result<Series> bit_chunk_map(const Series& series, F f) {
  using InArray = typename arrow::TypeTraits<In>::ArrayType;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  chunks.reserve(static_cast<size_t>(series.data()->num_chunks()));
  for (const auto& chunk : series.data()->chunks()) {
    const auto& in = static_cast<const InArray&>(*chunk);
    const int64_t n = in.length();
    FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateBuffer((n + 7) / 8));
    uint8_t* out = bits->mutable_data();
    if (n > 0) std::memset(out, 0, static_cast<size_t>((n + 7) / 8));
    const auto* raw = in.raw_values();
    for (int64_t i = 0; i < n; ++i)
      out[i >> 3] |= static_cast<uint8_t>(static_cast<uint8_t>(f(raw[i]) ? 1 : 0) << (i & 7));
    BRUMO_ASSIGN_OR_RETURN(auto validity, chunk_detail::validity_of(*in.data()));
    const int64_t nulls = validity ? in.null_count() : 0;
    auto data = arrow::ArrayData::Make(arrow::boolean(), n, {std::move(validity), std::move(bits)}, nulls);
    chunks.push_back(arrow::MakeArray(std::move(data)));
  }
  return chunk_detail::assemble(series, std::move(chunks), arrow::boolean());
}

template <typename In, typename Out, typename F>
Result<Series> option_chunk_map(const Series& series, const std::shared_ptr<arrow::DataType>& out_type, F f) {
  using InArray = typename arrow::TypeTraits<In>::ArrayType;
  using Builder = typename arrow::TypeTraits<Out>::BuilderType;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  chunks.reserve(static_cast<size_t>(series.data()->num_chunks()));
  for (const auto& chunk : series.data()->chunks()) {
    const auto& in = static_cast<const InArray&>(*chunk);
    Builder builder(out_type, arrow::default_memory_pool());
    FRAME_RETURN_NOT_OK(builder.Reserve(in.length()));
    const bool check = in.null_count() > 0;
    for (int64_t i = 0; i < in.length(); ++i) {
      if (check && in.IsNull(i)) {
        FRAME_RETURN_NOT_OK(builder.AppendNull());
        continue;
      }
      auto answer = f(in.GetView(i));
      if (answer) {
        FRAME_RETURN_NOT_OK(builder.Append(*answer));
      } else {
        FRAME_RETURN_NOT_OK(builder.AppendNull());
      }
    }
    std::shared_ptr<arrow::Array> out;
    FRAME_RETURN_NOT_OK(builder.Finish(&out));
    chunks.push_back(std::move(out));
  }
  return chunk_detail::assemble(series, std::move(chunks), out_type);
}

}  // namespace brumo::frame
