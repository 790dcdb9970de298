#include "query/parquet_table_writer.h"

#include <arrow/api.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/base64.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/column_writer.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "query/columnar_files.h"

namespace brumo::query {
namespace {

arrow::Compression::type arrow_codec(ParquetCodec codec) {
  switch (codec) {
    case ParquetCodec::Zstd: return arrow::Compression::ZSTD;
    case ParquetCodec::Lz4Raw: return arrow::Compression::LZ4;
    case ParquetCodec::Gzip: return arrow::Compression::GZIP;
    case ParquetCodec::Snappy: return arrow::Compression::SNAPPY;
    case ParquetCodec::Uncompressed: return arrow::Compression::UNCOMPRESSED;
  }
  return arrow::Compression::ZSTD;
}

bool is_flat(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::LIST_VIEW:
    case arrow::Type::LARGE_LIST_VIEW:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::STRUCT:
    case arrow::Type::MAP:
    case arrow::Type::SPARSE_UNION:
    case arrow::Type::DENSE_UNION:
    case arrow::Type::EXTENSION:
    case arrow::Type::RUN_END_ENCODED: return false;
    case arrow::Type::DICTIONARY:
      return is_flat(*static_cast<const arrow::DictionaryType&>(type).value_type());
    default: return true;
  }
}

// How many distinct values `seen` distinct ones among `sample` rows drawn
// evenly suggest there are among `rows`: the k for which
// k (1 - e^(-sample/k)) = seen, at most `rows`.
double distinct_estimate(double seen, double sample, double rows) {
  if (seen >= sample) return rows;
  double lo = seen, hi = rows;
  for (int i = 0; i < 60 && hi - lo > 0.5; ++i) {
    const double k = (lo + hi) / 2;
    if (k * (1 - std::exp(-sample / k)) < seen) lo = k;
    else hi = k;
  }
  return std::min(hi, rows);
}

// The bytes of a value of a fixed-width type, or 0 for other types.
int value_width(const arrow::DataType& type) {
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr || type.id() == arrow::Type::BOOL) return 0;
  return fixed->bit_width() / 8;
}

// Whether dictionary pages pay for a column: its codes take much less than
// its values and its distinct values of a row group fit one dictionary
// page. Judged from a sample of rows.
bool worth_a_dictionary(const arrow::ChunkedArray& column, int64_t group_rows, int64_t page_limit) {
  const auto& type = *column.type();
  if (type.id() == arrow::Type::DICTIONARY) return true;
  if (type.id() == arrow::Type::BOOL || type.id() == arrow::Type::NA) return false;
  const int width = value_width(type);
  const bool texts = type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING ||
                     type.id() == arrow::Type::BINARY || type.id() == arrow::Type::LARGE_BINARY;
  if (width == 0 && !texts) return false;
  const int64_t rows = column.length();
  if (rows == 0) return false;
  constexpr int64_t kSample = 4096;
  const int64_t sample = std::min(rows, kSample);
  std::unordered_set<std::string_view> distinct;
  int64_t bytes = 0, present = 0;
  for (int64_t k = 0; k < sample; ++k) {
    const int64_t row = static_cast<int64_t>(static_cast<__int128>(rows) * k / sample);
    int64_t at = row;
    int c = 0;
    while (at >= column.chunk(c)->length()) at -= column.chunk(c++)->length();
    const auto& chunk = *column.chunk(c);
    if (chunk.IsNull(at)) continue;
    ++present;
    std::string_view value;
    if (texts) {
      if (type.id() == arrow::Type::STRING || type.id() == arrow::Type::BINARY)
        value = static_cast<const arrow::BinaryArray&>(chunk).GetView(at);
      else
        value = static_cast<const arrow::LargeBinaryArray&>(chunk).GetView(at);
    } else {
      const auto* data = chunk.data()->buffers[1]->data();
      value = std::string_view(reinterpret_cast<const char*>(data) + (chunk.offset() + at) * width,
                               static_cast<size_t>(width));
    }
    bytes += static_cast<int64_t>(value.size()) + (texts ? 4 : 0);
    distinct.insert(value);
  }
  if (present == 0) return true;
  const double group = static_cast<double>(std::min(rows, group_rows));
  const double values = distinct_estimate(static_cast<double>(distinct.size()), static_cast<double>(present), group);
  const double value_bytes = static_cast<double>(bytes) / static_cast<double>(present);
  return values <= group / 4 && values * value_bytes <= 0.8 * static_cast<double>(page_limit);
}

// The Arrow schema as the Arrow writer stores it, so that readers restore
// the column types.
Result<std::shared_ptr<arrow::KeyValueMetadata>> schema_metadata(const arrow::Schema& schema) {
  auto out = schema.metadata() ? schema.metadata()->Copy() : std::make_shared<arrow::KeyValueMetadata>();
  FRAME_ASSIGN_OR_RETURN(auto serialized, arrow::ipc::SerializeSchema(schema));
  out->Append("ARROW:schema", arrow::util::base64_encode(serialized->ToString()));
  return out;
}

// A column's rows [offset, offset + length) into its writer, chunk by chunk.
arrow::Status write_rows(parquet::ColumnWriter& writer, const arrow::ChunkedArray& column, int64_t offset,
                         int64_t length, parquet::ArrowWriteContext& context, bool nullable) {
  const bool levels = writer.descr()->max_definition_level() > 0;
  std::vector<int16_t> defined;
  int64_t base = 0;
  for (const auto& chunk : column.chunks()) {
    const int64_t from = std::max(offset, base), to = std::min(offset + length, base + chunk->length());
    base += chunk->length();
    if (from >= to) continue;
    const auto piece = chunk->Slice(from - (base - chunk->length()), to - from);
    if (levels) {
      defined.assign(static_cast<size_t>(piece->length()), 1);
      if (piece->null_count() > 0)
        for (int64_t i = 0; i < piece->length(); ++i)
          if (piece->IsNull(i)) defined[static_cast<size_t>(i)] = 0;
    }
    ARROW_RETURN_NOT_OK(writer.WriteArrow(levels ? defined.data() : nullptr, nullptr, piece->length(), *piece,
                                          &context, nullable));
  }
  return arrow::Status::OK();
}

// The file's stream, through which the columns of a row group reach the
// file in their order while each is closed on its own task. Closing a
// column compresses its last pages (for small row groups, all of them)
// and then asks the stream where the column starts before copying it in:
// that question waits until the columns before it are in. Tasks are
// claimed in column order and a claimed task runs to its end, so the
// columns before a waiting one are all under way.
class ColumnTurns final : public arrow::io::OutputStream {
 public:
  explicit ColumnTurns(std::shared_ptr<arrow::io::OutputStream> file) : file_(std::move(file)) {}

  // The column the calling thread closes, or -1 for the file's own parts.
  static thread_local int64_t column;

  void start_group() {
    std::lock_guard guard(lock_);
    next_ = 0;
    stopped_ = false;
  }
  void column_done(int64_t c) {
    std::lock_guard guard(lock_);
    next_ = std::max(next_, c + 1);
    turn_.notify_all();
  }
  // A column failed: the ones after it give up instead of waiting.
  void stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    turn_.notify_all();
  }

  arrow::Status Close() override { return file_->Close(); }
  bool closed() const override { return file_->closed(); }
  arrow::Result<int64_t> Tell() const override {
    if (column >= 0) {
      std::unique_lock guard(lock_);
      turn_.wait(guard, [&] { return next_ == column || stopped_; });
      if (stopped_) return arrow::Status::Cancelled("an earlier column failed");
    }
    return file_->Tell();
  }
  arrow::Status Write(const void* data, int64_t nbytes) override { return file_->Write(data, nbytes); }
  arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override { return file_->Write(data); }
  arrow::Status Flush() override { return file_->Flush(); }

 private:
  std::shared_ptr<arrow::io::OutputStream> file_;
  mutable std::mutex lock_;
  mutable std::condition_variable turn_;
  int64_t next_ = 0;
  bool stopped_ = false;
};

thread_local int64_t ColumnTurns::column = -1;

// Row group after row group; within one, every column on a task of its
// own, into the row group's buffers (a column's pages are encoded and
// compressed as it is written), then closed on that task, its last pages
// compressed there too; the columns enter the file one after another, as
// their offsets require (ColumnTurns). The low-level writer reports
// errors by throwing, which ends here.
Status write_groups(const std::shared_ptr<arrow::io::OutputStream>& sink, const arrow::Table& table, int64_t group_rows,
                    const std::shared_ptr<parquet::WriterProperties>& properties,
                    const std::shared_ptr<parquet::ArrowWriterProperties>& arrow_properties) {
  try {
    std::shared_ptr<parquet::SchemaDescriptor> descriptor;
    FRAME_RETURN_NOT_OK(
        parquet::arrow::ToParquetSchema(table.schema().get(), *properties, *arrow_properties, &descriptor));
    BRUMO_ASSIGN_OR_RETURN(auto metadata, schema_metadata(*table.schema()));
    auto root = std::static_pointer_cast<parquet::schema::GroupNode>(descriptor->schema_root());
    auto turns = std::make_shared<ColumnTurns>(sink);
    auto writer = parquet::ParquetFileWriter::Open(turns, root, properties, metadata);
    const int columns = table.num_columns();
    // A table without rows still gets one row group, as the Arrow writer
    // gives it.
    const int64_t groups = std::max<int64_t>((table.num_rows() + group_rows - 1) / group_rows, 1);
    for (int64_t g = 0; g < groups; ++g) {
      const int64_t offset = g * group_rows;
      const int64_t length = std::min(group_rows, table.num_rows() - offset);
      parquet::RowGroupWriter* group = writer->AppendBufferedRowGroup();
      std::vector<parquet::ColumnWriter*> column_writers;
      for (int c = 0; c < columns; ++c) column_writers.push_back(group->column(c));
      std::optional<BrumoErr> failed;
      std::mutex failed_lock;
      turns->start_group();
      frame::parallel_for(static_cast<size_t>(columns), [&](size_t c) {
        // The first error is kept before the columns waiting behind it
        // give up with errors of their own.
        auto fail = [&](BrumoErr e) {
          ColumnTurns::column = -1;
          {
            std::lock_guard guard(failed_lock);
            if (!failed) failed.emplace(std::move(e));
          }
          turns->stop();
          return false;
        };
        try {
          parquet::ArrowWriteContext context(arrow::default_memory_pool(), arrow_properties.get());
          const auto status = write_rows(*column_writers[c], *table.column(static_cast<int>(c)), offset, length,
                                         context, table.schema()->field(static_cast<int>(c))->nullable());
          if (!status.ok()) return fail(BrumoErr::Err(status.message()));
          // Closed here, so that the row group's close finds it closed.
          ColumnTurns::column = static_cast<int64_t>(c);
          column_writers[c]->Close();
          ColumnTurns::column = -1;
          turns->column_done(static_cast<int64_t>(c));
        } catch (const std::exception& e) {
          return fail(BrumoErr::Err(e.what()));
        }
        return true;
      });
      if (failed) return std::move(*failed);
      group->Close();
    }
    writer->Close();
  } catch (const std::exception& e) {
    return BrumoErr::Err(e.what());
  }
  return Status();
}

}  // namespace

Status write_parquet_table(const std::shared_ptr<arrow::io::OutputStream>& sink, const arrow::Table& table,
                           std::optional<int64_t> row_group_size, ParquetCodec codec, std::optional<int> level) {
  const int64_t group_rows = std::max<int64_t>(row_group_size.value_or(parquet::DEFAULT_MAX_ROW_GROUP_LENGTH), 1);
  parquet::WriterProperties::Builder builder;
  builder.compression(arrow_codec(codec))->enable_statistics()->max_row_group_length(group_rows);
  if (level) builder.compression_level(*level);
  bool flat = true;
  for (int c = 0; c < table.num_columns(); ++c) {
    const auto& field = *table.schema()->field(c);
    flat = flat && is_flat(*field.type());
    if (!worth_a_dictionary(*table.column(c), group_rows, parquet::DEFAULT_DICTIONARY_PAGE_SIZE_LIMIT))
      builder.disable_dictionary(field.name());
  }
  auto properties = builder.build();
  // The stored Arrow schema brings back symbols, time units and durations.
  auto arrow_properties = parquet::ArrowWriterProperties::Builder().store_schema()->build();
  if (flat) return write_groups(sink, table, group_rows, properties, arrow_properties);
  FRAME_RETURN_NOT_OK(
      parquet::arrow::WriteTable(table, arrow::default_memory_pool(), sink, group_rows, properties, arrow_properties));
  return Status();
}

}  // namespace brumo::query
