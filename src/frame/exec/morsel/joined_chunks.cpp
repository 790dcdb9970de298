/*
 * Joins fixed-width chunks by allocating the output once and copying each chunk to its own place
 * in parallel. fixed_bits decides which types qualify, a serial pass finds each chunk's first row,
 * and the tasks then write values and validity. They share the output buffers without locks, so no
 * two chunks may touch the same byte. A column that cannot meet this comes back unchanged, so
 * callers must still accept several chunks.
 */
#include "frame/exec/morsel/joined_chunks.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cstring>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"

namespace brumo::frame {
namespace {

// Bits per value of a type whose values sit in one fixed-width buffer; 0
// for any other layout.
int fixed_bits(const arrow::DataType& type) {
  // Dictionary types count as fixed-width in Arrow, but their codes mean nothing without the
  // dictionary, which this copy does not carry.
  if (type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::EXTENSION || type.num_fields() != 0) return 0;
  if (type.id() == arrow::Type::BOOL) return 1;
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr || arrow::is_decimal(type.id()) || type.id() == arrow::Type::FIXED_SIZE_BINARY) return 0;
  const int bits = fixed->bit_width();
  return bits == 8 || bits == 16 || bits == 32 || bits == 64 ? bits : 0;
}

}  // namespace

Result<std::shared_ptr<arrow::ChunkedArray>> joined_chunks(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->num_chunks() <= 1) return column;
  const int bits = fixed_bits(*column->type());
  if (bits == 0) return column;
  const int64_t n = column->length();
  const int64_t nulls = column->null_count();
  // Chunks of 16, 10 and 8 rows start at 0, 16 and 26. Row 26 is inside a byte of bits, so
  // booleans or a column with nulls would be returned unjoined.
  std::vector<int64_t> starts;
  int64_t at = 0;
  for (const auto& chunk : column->chunks()) {
    // Chunks that share a byte of bits would be written by two tasks.
    if ((bits == 1 || nulls > 0) && at % 8 != 0 && chunk->length() > 0) return column;
    starts.push_back(at);
    at += chunk->length();
  }
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values,
                         arrow::AllocateBuffer(bits == 1 ? (n + 7) / 8 : n * (bits / 8)));
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateBitmap(n));
  }
  uint8_t* out = values->mutable_data();
  uint8_t* out_bits = validity ? validity->mutable_data() : nullptr;
  const auto& chunks = column->chunks();
  parallel_for(chunks.size(), [&](size_t c) {
    const arrow::ArrayData& d = *chunks[c]->data();
    const int64_t len = d.length, to = starts[c];
    // Leaves before any buffer of an empty chunk is touched.
    if (len == 0) return true;
    if (bits == 1) {
      // Copied by bit, as a sliced chunk's offset may fall inside a byte.
      arrow::internal::CopyBitmap(d.buffers[1]->data(), d.offset, len, out, to);
    } else {
      const int64_t width = bits / 8;
      std::memcpy(out + to * width, d.buffers[1]->data() + d.offset * width, static_cast<size_t>(len * width));
    }
    if (out_bits != nullptr) {
      // A chunk without nulls may have no bitmap to copy, yet its bits must be set because another
      // chunk has nulls.
      if (d.MayHaveNulls())
        arrow::internal::CopyBitmap(d.buffers[0]->data(), d.offset, len, out_bits, to);
      else
        arrow::bit_util::SetBitsTo(out_bits, to, len, true);
    }
    return true;
  });
  auto data = arrow::ArrayData::Make(column->type(), n, {validity, values}, nulls);
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
}

}  // namespace brumo::frame
