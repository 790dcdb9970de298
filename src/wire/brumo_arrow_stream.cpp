#include "wire/brumo_arrow_stream.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/compression.h>

#include "base/value_depth.h"
#include "frame/column/arrow_status.h"
#include "frame/column/outbound_columns.h"
#include "frame/symbols/compact_symbols.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"
#include "wire/arrow_one_batch_stream.h"
#include "wire/arrow_stream_reuse.h"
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

// An output stream that keeps large buffers handed to it by reference
// rather than copying them: the column buffers of a stream go out as they
// are stored. Small writes (metadata, padding) are gathered into owned
// segments.
class SegmentSink final : public arrow::io::OutputStream {
 public:
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }

  arrow::Status Write(const void* data, int64_t n) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), bytes, bytes + n);
    position_ += n;
    return arrow::Status::OK();
  }

  arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override {
    if (data->size() < kShareFrom || !data->is_cpu()) return Write(data->data(), data->size());
    flush();
    segments_.push_back(data);
    position_ += data->size();
    return arrow::Status::OK();
  }

  serde9::Segments finish() {
    flush();
    return std::move(segments_);
  }

 private:
  static constexpr int64_t kShareFrom = 4096;

  void flush() {
    if (pending_.empty()) return;
    segments_.push_back(arrow::Buffer::FromVector(std::move(pending_)));
    pending_ = {};
  }

  std::vector<uint8_t> pending_;
  serde9::Segments segments_;
  int64_t position_ = 0;
  bool closed_ = false;
};

Result<serde9::Segments> write_stream(const std::shared_ptr<arrow::Table>& table, bool compress) {
  BRUMO_ASSIGN_OR_RETURN(auto out_table, with_large_offsets(table));
  // Each symbol chunk takes along only the symbols it uses: the reader
  // interns every entry it is sent.
  BRUMO_ASSIGN_OR_RETURN(out_table, frame::compact_dictionaries(out_table));
  const int64_t size = in_memory_size(*out_table);
  for (const auto& field : out_table->schema()->fields()) BRUMO_TRY(frame::check_type_depth(*field->type()));
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  options.max_recursion_depth = kIpcRecursionDepth;
  if (compress && size > kCompressAbove) {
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
  auto sink = std::make_shared<SegmentSink>();
  BRUMO_ASSIGN_OR_RETURN(const bool written_whole, write_one_batch_stream(out_table, options, *sink));
  if (!written_whole) {
    FRAME_ASSIGN_OR_RETURN(auto writer, arrow::ipc::MakeStreamWriter(sink, out_table->schema(), options));
    FRAME_RETURN_NOT_OK(writer->WriteTable(*out_table));
    FRAME_RETURN_NOT_OK(writer->Close());
  }
  FRAME_ASSIGN_OR_RETURN(int64_t written, sink->Tell());
  static const uint8_t kZeros[8] = {};
  FRAME_RETURN_NOT_OK(sink->Write(kZeros, static_cast<int64_t>(fill_to_8(static_cast<size_t>(written)))));
  return sink->finish();
}

// A symbol chunk of the common form: 32-bit codes (signed, or unsigned as
// polars writes them) without nulls over a dictionary of texts without
// nulls. Its codes are bounds-checked and re-coded here in plain passes
// rather than by Arrow's generic checker and the engine's general
// re-coding, which cost several each.
bool plain_symbols(const arrow::Array& column) {
  if (!frame::is_symbol_type(*column.type())) return false;
  const auto& dict = static_cast<const arrow::DictionaryArray&>(column);
  const auto& indices = *dict.indices()->data();
  const auto id = indices.type->id();
  return (id == arrow::Type::INT32 || id == arrow::Type::UINT32) && indices.buffers.size() >= 2 &&
         indices.buffers[0] == nullptr && indices.buffers[1] != nullptr && dict.indices()->null_count() == 0 &&
         dict.data()->dictionary->GetNullCount() == 0;
}

// The codes of a plain symbol chunk as unsigned numbers: a negative code
// becomes one far past any dictionary.
const uint32_t* unsigned_codes(const arrow::DictionaryArray& dict) {
  return dict.indices()->data()->GetValues<uint32_t>(1);
}

// Whether every code of a plain symbol chunk names an entry of its
// dictionary: one pass in blocks of fixed length, which the compiler
// vectorises at our optimisation level.
bool codes_in_range(const arrow::DictionaryArray& dict) {
  constexpr int64_t kBlock = 32;
  const uint32_t* codes = unsigned_codes(dict);
  const auto entries = static_cast<uint32_t>(std::min<int64_t>(dict.data()->dictionary->length, UINT32_MAX));
  const int64_t n = dict.length();
  uint32_t outside = 0;
  int64_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int64_t k = 0; k < kBlock; ++k) outside |= codes[i + k] >= entries ? 1u : 0u;
  }
  for (; i < n; ++i) outside |= codes[i] >= entries ? 1u : 0u;
  return outside == 0;
}

// A plain symbol chunk (checked) with its codes moved onto the shared set.
Result<std::shared_ptr<arrow::Array>> recode_plain_symbols(const arrow::DictionaryArray& dict) {
  auto& categories = frame::shared_symbol_categories();
  const std::vector<std::string_view> texts = frame::text_views(*frame::dictionary_of(dict));
  std::vector<int32_t> mapping(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(mapping[i], categories.intern(texts[i]));
  }
  const int64_t n = dict.length();
  const uint32_t* codes = unsigned_codes(dict);
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values,
                         arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))));
  auto* out = reinterpret_cast<int32_t*>(values->mutable_data());
  for (int64_t i = 0; i < n; ++i) out[i] = mapping[codes[i]];
  auto indices = std::make_shared<arrow::Int32Array>(n, std::move(values));
  return std::static_pointer_cast<arrow::Array>(
      std::make_shared<arrow::DictionaryArray>(frame::symbol_type(), indices, categories.snapshot()));
}

// Whether a column holds together as ValidateFull checks it.
bool column_holds(const arrow::Array& column) {
  if (!plain_symbols(column)) return column.ValidateFull().ok();
  const auto& dict = static_cast<const arrow::DictionaryArray&>(column);
  return frame::dictionary_of(dict)->ValidateFull().ok() && codes_in_range(dict);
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

// The table of a stream's batches (validated), with its symbol columns
// on the shared set. `kept_schema`, when given, holds the table schema
// made for this stream schema before (or null, and is then given it).
Result<std::shared_ptr<arrow::Table>> table_of_batches(const std::shared_ptr<arrow::Schema>& schema,
                                                      const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                                                      std::shared_ptr<arrow::Schema>* kept_schema) {
  FRAME_ASSIGN_OR_RETURN(auto table, arrow::Table::FromRecordBatches(schema, batches));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool changed = false;
  for (int i = 0; i < table->num_columns(); ++i) {
    auto column = table->column(i);
    if (frame::is_symbol_type(*column->type())) {
      bool plain = true;
      for (const auto& chunk : column->chunks()) plain = plain && plain_symbols(*chunk);
      if (plain) {
        arrow::ArrayVector chunks;
        for (const auto& chunk : column->chunks()) {
          BRUMO_ASSIGN_OR_RETURN(auto recoded, recode_plain_symbols(static_cast<const arrow::DictionaryArray&>(*chunk)));
          chunks.push_back(std::move(recoded));
        }
        column = std::make_shared<arrow::ChunkedArray>(std::move(chunks), frame::symbol_type());
      } else {
        BRUMO_ASSIGN_OR_RETURN(column, frame::unify_symbols(column));
      }
      changed = true;
    }
    columns.push_back(std::move(column));
  }
  if (!changed) return table;
  std::shared_ptr<arrow::Schema> out_schema = kept_schema != nullptr ? *kept_schema : nullptr;
  if (!out_schema) {
    std::vector<std::shared_ptr<arrow::Field>> fields;
    for (int i = 0; i < table->num_columns(); ++i) fields.push_back(table->schema()->field(i)->WithType(columns[i]->type()));
    out_schema = arrow::schema(std::move(fields));
    if (kept_schema != nullptr) *kept_schema = out_schema;
  }
  return arrow::Table::Make(std::move(out_schema), std::move(columns), table->num_rows());
}

}  // namespace

Result<serde9::Segments> write_brumo_arrow_stream(const std::shared_ptr<arrow::Table>& table, bool compress) {
  auto written = write_stream(table, compress);
  if (!written.ok()) return BrumoErr::NotAbleToSerializeErr(written.error().message());
  return written;
}

Result<std::shared_ptr<arrow::Table>> read_brumo_arrow_stream(std::shared_ptr<arrow::Buffer> buffer) {
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  options.max_recursion_depth = kIpcRecursionDepth;
  if (auto known = batches_after_known_schema(buffer, options)) {
    for (const auto& batch : known->batches) FRAME_RETURN_NOT_OK(validate_batch(*batch));
    return table_of_batches(known->schema, known->batches, known->table_schema);
  }
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(buffer));
  FRAME_ASSIGN_OR_RETURN(auto reader, arrow::ipc::RecordBatchStreamReader::Open(input, options));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (true) {
    FRAME_ASSIGN_OR_RETURN(auto batch, reader->Next());
    if (!batch) break;
    FRAME_RETURN_NOT_OK(validate_batch(*batch));
    batches.push_back(std::move(batch));
  }
  return table_of_batches(reader->schema(), batches, nullptr);
}

}  // namespace brumo::wire
