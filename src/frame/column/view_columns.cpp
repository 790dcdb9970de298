/*
 * Rebuilds view columns in the plain offset layout. plain_type decides whether a column needs work
 * and names the target type; top-level views are then rewritten chunk by chunk in plain_chunk,
 * while lists holding views go through Arrow's cast. Columns and tables with nothing to replace
 * come back sharing their data, and the Series and DataFrame overloads both end in the column one.
 */
#include "frame/column/view_columns.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"

namespace brumo::frame {
namespace cp = arrow::compute;

namespace {

// The type with every view type in it, nested ones included, replaced by
// its plain counterpart; nullptr when it holds none.
std::shared_ptr<arrow::DataType> plain_type(const std::shared_ptr<arrow::DataType>& type) {
  switch (type->id()) {
    case arrow::Type::STRING_VIEW: return arrow::utf8();
    case arrow::Type::BINARY_VIEW: return arrow::binary();
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST: {
      const auto& list = static_cast<const arrow::BaseListType&>(*type);
      auto item = plain_type(list.value_type());
      if (item == nullptr) return nullptr;
      // WithType keeps the item field's name, nullability and metadata, so only the element type
      // differs.
      auto field = list.value_field()->WithType(item);
      return type->id() == arrow::Type::LIST ? arrow::list(field) : arrow::large_list(field);
    }
    default: return nullptr;
  }
}

// A view chunk's texts (or bytes) laid end to end behind 32-bit offsets:
// the lengths counted and the bytes copied in pieces on the pool, into
// buffers sized once. nullptr when the bytes outgrow 32-bit offsets.
Result<std::shared_ptr<arrow::Array>> plain_chunk(const arrow::BinaryViewArray& a,
                                                  const std::shared_ptr<arrow::DataType>& type) {
  const int64_t n = a.length();
  const auto* views = a.raw_values();
  const auto& buffers = a.data()->buffers;
  std::vector<const uint8_t*> data;
  // In a view array buffer 0 is the validity bitmap and buffer 1 the views; the text buffers start
  // at 2, and a view's buffer_index counts from there.
  for (size_t b = 2; b < buffers.size(); ++b) data.push_back(buffers[b] ? buffers[b]->data() : nullptr);
  const bool nulls = a.null_count() > 0;
  // The view under a null slot may hold anything, so its size is not read and the slot adds no
  // bytes.
  auto length = [&](int64_t i) -> int64_t { return nulls && a.IsNull(i) ? 0 : views[i].size(); };
  auto bytes_of = [&](int64_t i) -> const uint8_t* {
    // Must stay a reference: a short text lies inside the view itself, and the pointer returned
    // for it would dangle if v were a copy.
    const auto& v = views[i];
    if (v.is_inline()) return v.inlined.data.data();
    return data[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset;
  };
  constexpr int64_t kPiece = 1 << 13;
  // Rounds up: 20000 rows give 3 pieces, the last holding rows 16384 to 19999.
  const int64_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<int64_t> piece_bytes(static_cast<size_t>(pieces) + 1, 0);
  parallel_for(static_cast<size_t>(pieces), [&](size_t p) {
    int64_t total = 0;
    for (int64_t i = static_cast<int64_t>(p) * kPiece; i < std::min(n, static_cast<int64_t>(p + 1) * kPiece); ++i)
      total += length(i);
    // Each piece writes its own slot, one place along, so the sum below turns counts into starts:
    // totals 10, 0, 7 are stored as 0, 10, 0, 7 and become 0, 10, 10, 17.
    piece_bytes[p + 1] = total;
    return true;
  });
  for (size_t p = 1; p < piece_bytes.size(); ++p) piece_bytes[p] += piece_bytes[p - 1];
  // Checked before anything is allocated; it also keeps the narrowing casts to int32_t below from
  // overflowing.
  if (piece_bytes.back() > std::numeric_limits<int32_t>::max()) return std::shared_ptr<arrow::Array>();
  FRAME_ASSIGN_OR_RETURN(auto offsets, arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  FRAME_ASSIGN_OR_RETURN(auto bytes, arrow::AllocateBuffer(piece_bytes.back()));
  auto* at = reinterpret_cast<int32_t*>(offsets->mutable_data());
  uint8_t* out = bytes->mutable_data();
  parallel_for(static_cast<size_t>(pieces), [&](size_t p) {
    // Pieces write disjoint ranges of offsets and bytes, so they need no lock.
    int64_t pos = piece_bytes[p];
    for (int64_t i = static_cast<int64_t>(p) * kPiece; i < std::min(n, static_cast<int64_t>(p + 1) * kPiece); ++i) {
      at[i] = static_cast<int32_t>(pos);
      const int64_t len = length(i);
      if (len > 0) std::memcpy(out + pos, bytes_of(i), static_cast<size_t>(len));
      pos += len;
    }
    return true;
  });
  // The closing offset, which no piece writes; for an empty chunk it is the only one.
  at[n] = static_cast<int32_t>(piece_bytes.back());
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls) {
    // The new array starts at offset 0, so a sliced chunk's bits are shifted down to match.
    // Without nulls the buffer stays null, which Arrow reads as all valid.
    FRAME_ASSIGN_OR_RETURN(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(), a.null_bitmap_data(),
                                                                 a.offset(), n));
  }
  auto array = arrow::ArrayData::Make(type, n, {std::move(validity), std::move(offsets), std::move(bytes)},
                                      a.null_count());
  return arrow::MakeArray(array);
}

}  // namespace

Result<std::shared_ptr<arrow::ChunkedArray>> without_views(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto target = plain_type(column->type());
  if (target == nullptr) return column;
  const auto id = column->type()->id();
  if (id == arrow::Type::STRING_VIEW || id == arrow::Type::BINARY_VIEW) {
    arrow::ArrayVector chunks;
    for (const auto& chunk : column->chunks()) {
      BRUMO_ASSIGN_OR_RETURN(auto plain, plain_chunk(static_cast<const arrow::BinaryViewArray&>(*chunk), target));
      // Too many bytes for plain_chunk: Arrow's cast takes the chunk, and its error, if any, ends
      // the call.
      if (plain == nullptr) {
        FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(*chunk, target));
        plain = std::move(cast);
      }
      chunks.push_back(std::move(plain));
    }
    // The type is passed because a column of no chunks has none to infer it from.
    FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), target));
    return out;
  }
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(column), target));
  return cast.chunked_array();
}

Result<DataFrame> without_views(const DataFrame& df) {
  bool any = false;
  // Stops calling plain_type, which builds new type objects, once one view column is found.
  for (const auto& f : df.table()->schema()->fields()) any = any || plain_type(f->type()) != nullptr;
  if (!any) return df;
  std::vector<Series> columns;
  for (const auto& c : df.columns()) {
    BRUMO_ASSIGN_OR_RETURN(auto data, without_views(c.data()));
    columns.emplace_back(c.name(), data);
  }
  return DataFrame::from_columns(columns);
}

Result<Series> without_views(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto data, without_views(series.data()));
  return Series(series.name(), data);
}

}  // namespace brumo::frame
