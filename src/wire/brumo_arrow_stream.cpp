#include "wire/brumo_arrow_stream.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/compression.h>

#include "frame/arrow_status.h"
#include "frame/outbound_columns.h"
#include "frame/symbols.h"
#include "value/value_depth.h"
#include "wire/le_bytes.h"
#include "wire/serde9.h"

namespace brumo::wire {
namespace {

// Column types nest up to the value nesting limit (checked before writing);
// Arrow's own default is lower, and a stream we write must read back.
constexpr int kIpcRecursionDepth = static_cast<int>(kMaxValueDepth) + 8;

constexpr int64_t kCompressAbove = 1048576;

// The large form of a top-level string or binary type; other types as
// they are.
std::shared_ptr<arrow::DataType> large_form(const std::shared_ptr<arrow::DataType>& type) {
  switch (type->id()) {
    case arrow::Type::STRING:
    case arrow::Type::STRING_VIEW: return arrow::large_utf8();
    case arrow::Type::BINARY:
    case arrow::Type::BINARY_VIEW: return arrow::large_binary();
    default: return type;
  }
}

Result<std::shared_ptr<arrow::Table>> with_large_offsets(const std::shared_ptr<arrow::Table>& table) {
  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool changed = false;
  for (int i = 0; i < table->num_columns(); ++i) {
    auto field = table->schema()->field(i);
    auto column = table->column(i);
    auto wanted = large_form(field->type());
    if (!wanted->Equals(*field->type())) {
      FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(arrow::Datum(column), wanted));
      column = cast.chunked_array();
      field = field->WithType(wanted);
      changed = true;
    }
    fields.push_back(std::move(field));
    columns.push_back(std::move(column));
  }
  if (!changed) return table;
  return arrow::Table::Make(arrow::schema(std::move(fields), table->schema()->metadata()), std::move(columns),
                            table->num_rows());
}

int64_t in_memory_size(const arrow::Table& table) {
  int64_t size = 0;
  for (const auto& column : table.columns()) size += arrow::util::TotalBufferSize(*column);
  return size;
}

Result<std::shared_ptr<arrow::Buffer>> write_stream(const std::shared_ptr<arrow::Table>& table, bool compress) {
  BRUMO_ASSIGN_OR_RETURN(auto out_table, with_large_offsets(table));
  const int64_t size = in_memory_size(*out_table);
  for (const auto& field : out_table->schema()->fields()) BRUMO_TRY(frame::check_type_depth(*field->type()));
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  options.max_recursion_depth = kIpcRecursionDepth;
  uint64_t factor = 1009;
  if (compress && size > kCompressAbove) {
    factor = serde9::size_factor();
    switch (serde9::ipc_compression()) {
      case serde9::IpcCompression::Zstd: {
        FRAME_ASSIGN_OR_RETURN(options.codec, arrow::util::Codec::Create(arrow::Compression::ZSTD, 3));
        break;
      }
      case serde9::IpcCompression::Lz4Frame: {
        FRAME_ASSIGN_OR_RETURN(options.codec, arrow::util::Codec::Create(arrow::Compression::LZ4_FRAME));
        break;
      }
      case serde9::IpcCompression::None: break;
    }
  }
  // Reserve close to the expected stream size so that it rarely grows.
  const uint64_t reserve = factor * static_cast<uint64_t>(size) / 1000 + 1699;
  FRAME_ASSIGN_OR_RETURN(auto sink, arrow::io::BufferOutputStream::Create(static_cast<int64_t>(reserve)));
  {
    FRAME_ASSIGN_OR_RETURN(auto writer, arrow::ipc::MakeStreamWriter(sink, out_table->schema(), options));
    FRAME_RETURN_NOT_OK(writer->WriteTable(*out_table));
    FRAME_RETURN_NOT_OK(writer->Close());
  }
  FRAME_ASSIGN_OR_RETURN(int64_t written, sink->Tell());
  static const uint8_t kZeros[8] = {};
  FRAME_RETURN_NOT_OK(sink->Write(kZeros, static_cast<int64_t>(fill_to_8(static_cast<size_t>(written)))));
  FRAME_ASSIGN_OR_RETURN(auto buffer, sink->Finish());
  return buffer;
}

// Whether a column holds together as ValidateFull checks it. A symbol
// column's codes without nulls are bounds-checked in one plain pass over
// them rather than by Arrow's generic checker, which costs several.
bool column_holds(const arrow::Array& column) {
  if (column.type_id() != arrow::Type::DICTIONARY) return column.ValidateFull().ok();
  const auto& dict = static_cast<const arrow::DictionaryArray&>(column);
  const auto& indices = *dict.indices()->data();
  if (indices.type->id() != arrow::Type::INT32 || indices.buffers.size() < 2 || indices.buffers[0] != nullptr ||
      indices.buffers[1] == nullptr || dict.indices()->null_count() != 0)
    return column.ValidateFull().ok();
  if (!dict.dictionary()->ValidateFull().ok()) return false;
  const int32_t* codes = indices.GetValues<int32_t>(1);
  const int64_t entries = dict.dictionary()->length();
  int32_t lowest = 0;
  int32_t highest = 0;
  for (int64_t i = 0; i < indices.length; ++i) {
    lowest = std::min(lowest, codes[i]);
    highest = std::max(highest, codes[i]);
  }
  return indices.length == 0 || (lowest >= 0 && highest < entries);
}

// A peer's stream may describe buffers that do not hold together; nothing
// downstream may see such an array. Any doubt is settled by ValidateFull,
// whose refusal is the one given.
arrow::Status validate_batch(const arrow::RecordBatch& batch) {
  if (!batch.Validate().ok()) return batch.ValidateFull();
  for (const auto& column : batch.columns())
    if (!column_holds(*column)) return batch.ValidateFull();
  return arrow::Status::OK();
}

}  // namespace

Result<std::shared_ptr<arrow::Buffer>> write_brumo_arrow_stream(const std::shared_ptr<arrow::Table>& table,
                                                                bool compress) {
  auto written = write_stream(table, compress);
  if (!written.ok()) return BrumoErr::NotAbleToSerializeErr(written.error().message());
  return written;
}

Result<std::shared_ptr<arrow::Table>> read_brumo_arrow_stream(std::shared_ptr<arrow::Buffer> buffer) {
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(buffer));
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  options.max_recursion_depth = kIpcRecursionDepth;
  FRAME_ASSIGN_OR_RETURN(auto reader, arrow::ipc::RecordBatchStreamReader::Open(input, options));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (true) {
    FRAME_ASSIGN_OR_RETURN(auto batch, reader->Next());
    if (!batch) break;
    FRAME_RETURN_NOT_OK(validate_batch(*batch));
    batches.push_back(std::move(batch));
  }
  FRAME_ASSIGN_OR_RETURN(auto table, arrow::Table::FromRecordBatches(reader->schema(), batches));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool changed = false;
  for (int i = 0; i < table->num_columns(); ++i) {
    auto column = table->column(i);
    if (frame::is_symbol_type(*column->type())) {
      BRUMO_ASSIGN_OR_RETURN(column, frame::unify_symbols(column));
      changed = true;
    }
    columns.push_back(std::move(column));
  }
  if (!changed) return table;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (int i = 0; i < table->num_columns(); ++i) fields.push_back(table->schema()->field(i)->WithType(columns[i]->type()));
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), table->num_rows());
}

}  // namespace brumo::wire
