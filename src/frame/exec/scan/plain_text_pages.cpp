/*
 * Decodes a flat text column by copying values from the low-level column reader into Arrow buffers
 * filled by hand: offsets, validity bits and text bytes. A column must pass plain_text_field
 * first, because read_group casts its reader to the byte-array one and takes definition level 0 as
 * null. read_plain_text picks 32- or 64-bit offsets from the field's type, then reads the row
 * groups in turn and makes a chunk of each. Null means that some row group's text is too long for
 * the offsets; failed allocations and damaged data come back as errors.
 */
#include "frame/exec/scan/plain_text_pages.h"

#include <arrow/api.h>
#include <parquet/arrow/schema.h>
#include <parquet/column_reader.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "frame/column/arrow_status.h"

namespace brumo::frame {
namespace {

constexpr int64_t kBatch = 4096;

// The text bytes of a row group's column: `bytes` so far over `rows` rows
// of `total`, or before any row the chunk's decoded page size (its
// values, their lengths and any dictionary).
int64_t expected_bytes(int64_t bytes, int64_t rows, int64_t total, int64_t page_bytes) {
  // After 4096 of 100000 rows with 40960 bytes, 10 bytes a row give 1050064: the projected
  // million, 5% headroom and 64 bytes.
  if (rows == 0) return std::max<int64_t>(page_bytes, 64);
  const double per_row = static_cast<double>(bytes) / static_cast<double>(rows);
  return static_cast<int64_t>(per_row * static_cast<double>(total) * 1.05) + 64;
}

// One row group's column into a text array with offsets of type Offset;
// null when its texts do not fit such offsets.
template <typename Offset>
Result<std::shared_ptr<arrow::Array>> read_group(parquet::ParquetFileReader& file, int group, int leaf,
                                                 const std::shared_ptr<arrow::DataType>& type) {
  auto row_group = file.RowGroup(group);
  const int64_t rows = row_group->metadata()->num_rows();
  const int64_t page_bytes = row_group->metadata()->ColumnChunk(leaf)->total_uncompressed_size();
  // A required column has no definition levels, so it gets no bitmap and each of its rows takes a
  // value.
  const bool levels = file.metadata()->schema()->Column(leaf)->max_definition_level() > 0;
  auto column = std::static_pointer_cast<parquet::ByteArrayReader>(row_group->Column(leaf));

  // One offset more than rows, because text i spans offsets i to i + 1.
  FRAME_ASSIGN_OR_RETURN(auto offsets, arrow::AllocateBuffer((rows + 1) * static_cast<int64_t>(sizeof(Offset))));
  auto* at = reinterpret_cast<Offset*>(offsets->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;
  uint8_t* bits = nullptr;
  if (levels) {
    FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateBitmap(rows));
    bits = validity->mutable_data();
    // Each row starts out valid; the copy loop only clears the bits of nulls.
    if (rows > 0) std::memset(bits, 0xFF, static_cast<size_t>(validity->size()));
  }
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::ResizableBuffer> data,
                         arrow::AllocateResizableBuffer(expected_bytes(0, 0, rows, page_bytes)));
  uint8_t* out = data->mutable_data();
  std::vector<int16_t> defined(levels ? kBatch : 0);
  std::vector<parquet::ByteArray> values(kBatch);
  int64_t row = 0, bytes = 0, nulls = 0;
  while (row < rows) {
    int64_t count = 0;
    // `read` counts rows, nulls included, while `count` counts the values, which are packed with
    // no gaps for nulls. The values point into the reader's own memory, so they are copied out
    // before the next batch is read.
    const int64_t read = column->ReadBatch(std::min(kBatch, rows - row), levels ? defined.data() : nullptr, nullptr,
                                           values.data(), &count);
    // A batch without progress ends the loop; the row check after it turns that into an error.
    if (read <= 0 || count > read) break;
    int64_t batch_bytes = 0;
    for (int64_t v = 0; v < count; ++v) batch_bytes += values[static_cast<size_t>(v)].len;
    // Checked before anything is written, so the casts to Offset below cannot overflow: 32-bit
    // offsets end at 2147483647 bytes.
    if (bytes + batch_bytes > static_cast<int64_t>(std::numeric_limits<Offset>::max())) return nullptr;
    if (bytes + batch_bytes > data->capacity()) {
      // Room for this batch at least, for the projected whole if that is more, and half as much
      // again as now, so that low projections do not cause a growth on each batch.
      const int64_t wanted = std::max({bytes + batch_bytes, expected_bytes(bytes + batch_bytes, row + read, rows, 0),
                                       data->capacity() + data->capacity() / 2});
      FRAME_RETURN_NOT_OK(data->Reserve(wanted));
      // Reserve may move the buffer, which leaves the old pointer stale.
      out = data->mutable_data();
    }
    int64_t v = 0;
    for (int64_t i = 0; i < read; ++i) {
      // Written for nulls too: a null row spans no bytes, as the next row starts at the same
      // offset.
      at[row + i] = static_cast<Offset>(bytes);
      if (levels && defined[static_cast<size_t>(i)] == 0) {
        arrow::bit_util::ClearBit(bits, row + i);
        ++nulls;
        continue;
      }
      if (v == count) return BrumoErr::Err("a text column has fewer values than its definition levels say");
      const parquet::ByteArray& value = values[static_cast<size_t>(v++)];
      if (value.len > 0) std::memcpy(out + bytes, value.ptr, value.len);
      bytes += value.len;
    }
    if (v != count) return BrumoErr::Err("a text column has more values than its definition levels say");
    row += read;
  }
  if (row != rows) return BrumoErr::Err("a text column ends before its row group");
  at[rows] = static_cast<Offset>(bytes);
  // Sets the size to the bytes used but keeps the spare capacity, which avoids a last copy.
  FRAME_RETURN_NOT_OK(data->Resize(bytes, /*shrink_to_fit=*/false));
  if (nulls == 0) validity = nullptr;
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, rows, {std::move(validity), std::move(offsets), std::move(data)}, nulls));
}

}  // namespace

bool plain_text_field(const parquet::arrow::SchemaField& field, const parquet::ParquetFileReader& file) {
  if (!field.is_leaf() || field.field == nullptr) return false;
  const auto type = field.field->type()->id();
  if (type != arrow::Type::STRING && type != arrow::Type::LARGE_STRING) return false;
  const auto* column = file.metadata()->schema()->Column(field.column_index);
  // No repetition rules out lists, and a definition level of at most 1 leaves only the column
  // itself optional, so level 0 can mean nothing but a null text.
  return column->physical_type() == parquet::Type::BYTE_ARRAY && column->max_repetition_level() == 0 &&
         column->max_definition_level() <= 1;
}

Result<std::shared_ptr<arrow::ChunkedArray>> read_plain_text(parquet::ParquetFileReader& file,
                                                             const parquet::arrow::SchemaField& field,
                                                             const std::vector<int>& groups) {
  const auto& type = field.field->type();
  const bool large = type->id() == arrow::Type::LARGE_STRING;
  arrow::ArrayVector chunks;
  // The low-level reader reports a damaged page by throwing.
  try {
    for (int g : groups) {
      BRUMO_ASSIGN_OR_RETURN(auto chunk, large ? read_group<int64_t>(file, g, field.column_index, type)
                                               : read_group<int32_t>(file, g, field.column_index, type));
      // One row group that does not fit gives up the whole column, chunks already read included.
      if (chunk == nullptr) return std::shared_ptr<arrow::ChunkedArray>();
      chunks.push_back(std::move(chunk));
    }
  } catch (const std::exception& e) {
    return BrumoErr::Err(e.what());
  }
  // The type is passed along so that an empty list of row groups still makes a column.
  FRAME_ASSIGN_OR_RETURN(auto column, arrow::ChunkedArray::Make(std::move(chunks), type));
  return column;
}

}  // namespace brumo::frame
