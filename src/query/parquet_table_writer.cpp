#include "query/parquet_table_writer.h"

#include <arrow/api.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/base64.h>
#include <arrow/util/byte_size.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "query/columnar_files.h"
#include "query/parquet_chunks.h"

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

// Column bytes encoded in one run: bounds the encoded chunks held in
// memory while the ones before them in the file are still being encoded.
constexpr double kRunBytes = double(int64_t{2} << 30);

// The file's chunks in file order (row group after row group, a row
// group's columns in order), each encoded on a task of its own; a chunk
// goes into the file as soon as every chunk before it is in, by whichever
// task finds it so, while the others go on encoding. The file's metadata
// is built there too, chunk by chunk, with the offsets the chunks landed at.
class ChunkStream {
 public:
  ChunkStream(arrow::io::OutputStream& sink, parquet::FileMetaDataBuilder& metadata,
              const parquet::ApplicationVersion& version, int columns, std::vector<int64_t> group_rows)
      : sink_(sink), metadata_(metadata), version_(version), columns_(columns), group_rows_(std::move(group_rows)) {}

  // Chunks [first, last) of the file are about to be encoded.
  void start_run(size_t first, size_t last) {
    first_ = next_ = first;
    ready_.assign(last - first, false);
    pending_.clear();
    pending_.resize(last - first);
  }

  // Chunk k is encoded: it and every encoded chunk after it that now has
  // all its predecessors in go into the file, on this thread unless
  // another is at it already.
  void add(size_t k, EncodedChunk chunk) {
    std::unique_lock guard(lock_);
    pending_[k - first_] = std::move(chunk);
    ready_[k - first_] = true;
    if (writing_) return;
    writing_ = true;
    while (!failed_ && next_ - first_ < ready_.size() && ready_[next_ - first_]) {
      EncodedChunk next = std::move(pending_[next_ - first_]);
      const size_t at = next_;
      guard.unlock();
      std::optional<BrumoErr> error;
      try {
        place(at, std::move(next));
      } catch (const std::exception& e) {
        error.emplace(BrumoErr::Err(e.what()));
      }
      guard.lock();
      if (error) fail_locked(std::move(*error));
      ++next_;
    }
    writing_ = false;
  }

  void fail(BrumoErr error) {
    std::lock_guard guard(lock_);
    fail_locked(std::move(error));
  }
  // The first error, if any; else whether every chunk of the run is in.
  std::optional<BrumoErr> finish_run() {
    std::lock_guard guard(lock_);
    if (!failed_ && next_ - first_ != ready_.size()) failed_.emplace(BrumoErr::Err("a column chunk was not written"));
    return failed_;
  }

  const std::vector<EncodedChunk>& placed() const { return placed_; }
  const std::vector<int64_t>& positions() const { return positions_; }

 private:
  void fail_locked(BrumoErr error) {
    if (!failed_) failed_.emplace(std::move(error));
  }

  // Only ever on one thread at a time, in file order.
  void place(size_t k, EncodedChunk chunk) {
    const size_t group = k / static_cast<size_t>(columns_);
    if (k % static_cast<size_t>(columns_) == 0) {
      group_ = metadata_.AppendRowGroup();
      group_bytes_ = 0;
    }
    const int64_t position = stream_position(sink_);
    place_chunk(*group_->NextColumnChunk(), chunk, position, version_);
    PARQUET_THROW_NOT_OK(sink_.Write(chunk.bytes));
    group_bytes_ += chunk.bytes_written;
    // Only the page indexes are needed from here on.
    chunk.bytes.reset();
    chunk.metadata.reset();
    placed_.push_back(std::move(chunk));
    positions_.push_back(position);
    if (k % static_cast<size_t>(columns_) == static_cast<size_t>(columns_) - 1) {
      group_->set_num_rows(group_rows_[group]);
      group_->Finish(group_bytes_);
    }
  }

  arrow::io::OutputStream& sink_;
  parquet::FileMetaDataBuilder& metadata_;
  const parquet::ApplicationVersion& version_;
  const int columns_;
  const std::vector<int64_t> group_rows_;

  std::mutex lock_;
  size_t first_ = 0, next_ = 0;
  std::vector<bool> ready_;
  std::vector<EncodedChunk> pending_;
  bool writing_ = false;
  std::optional<BrumoErr> failed_;

  // The writing thread's own.
  parquet::RowGroupMetaDataBuilder* group_ = nullptr;
  int64_t group_bytes_ = 0;
  std::vector<EncodedChunk> placed_;
  std::vector<int64_t> positions_;
};

// Every (row group, column) chunk encoded on a task of its own, the
// largest first so that none is left to run alone at the end, and streamed
// into the file in its order (ChunkStream). Tables larger than kRunBytes
// go in runs of row groups of about that size. The low-level writer
// reports errors by throwing, which ends here.
Status write_groups(const std::shared_ptr<arrow::io::OutputStream>& sink, const arrow::Table& table, int64_t group_rows,
                    const std::shared_ptr<parquet::WriterProperties>& properties,
                    const std::shared_ptr<parquet::ArrowWriterProperties>& arrow_properties) {
  try {
    std::shared_ptr<parquet::SchemaDescriptor> descriptor;
    FRAME_RETURN_NOT_OK(
        parquet::arrow::ToParquetSchema(table.schema().get(), *properties, *arrow_properties, &descriptor));
    BRUMO_ASSIGN_OR_RETURN(auto key_values, schema_metadata(*table.schema()));
    auto metadata = parquet::FileMetaDataBuilder::Make(descriptor.get(), properties);
    const parquet::ApplicationVersion version(properties->created_by());
    const size_t columns = static_cast<size_t>(table.num_columns());
    const int64_t rows = table.num_rows();
    // A table without rows still gets one row group, as the Arrow writer
    // gives it.
    const int64_t groups = std::max<int64_t>((rows + group_rows - 1) / group_rows, 1);
    std::vector<int64_t> lengths;
    for (int64_t g = 0; g < groups; ++g) lengths.push_back(std::min(group_rows, rows - g * group_rows));
    // What a row of each column holds, to judge the cost of its chunks.
    std::vector<double> row_bytes(columns, 0);
    double table_bytes = 0;
    for (size_t c = 0; c < columns; ++c) {
      double bytes = 0;
      for (const auto& chunk : table.column(static_cast<int>(c))->chunks())
        bytes += static_cast<double>(arrow::util::TotalBufferSize(*chunk));
      row_bytes[c] = rows > 0 ? bytes / static_cast<double>(rows) : 0;
      table_bytes += bytes;
    }
    const int64_t runs = std::clamp<int64_t>(static_cast<int64_t>(table_bytes / kRunBytes) + 1, 1, groups);
    const int64_t run_groups = (groups + runs - 1) / runs;

    FRAME_RETURN_NOT_OK(sink->Write("PAR1", 4));
    ChunkStream stream(*sink, *metadata, version, static_cast<int>(columns), lengths);
    for (int64_t first_group = 0; first_group < groups; first_group += run_groups) {
      const size_t first = static_cast<size_t>(first_group) * columns;
      const size_t last = static_cast<size_t>(std::min(groups, first_group + run_groups)) * columns;
      std::vector<size_t> order(last - first);
      for (size_t i = 0; i < order.size(); ++i) order[i] = first + i;
      auto cost = [&](size_t k) { return row_bytes[k % columns] * static_cast<double>(lengths[k / columns]); };
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost(a) > cost(b); });
      stream.start_run(first, last);
      frame::parallel_for(order.size(), [&](size_t i) {
        const size_t k = order[i];
        const auto g = static_cast<int64_t>(k / columns);
        const int c = static_cast<int>(k % columns);
        EncodedChunk chunk;
        std::optional<BrumoErr> error;
        try {
          const auto status = encode_chunk(chunk, *table.column(c), g * group_rows, lengths[static_cast<size_t>(g)],
                                           table.schema()->field(c)->nullable(), descriptor->Column(c), properties,
                                           *arrow_properties);
          if (!status.ok()) error.emplace(BrumoErr::Err(status.message()));
        } catch (const std::exception& e) {
          error.emplace(BrumoErr::Err(e.what()));
        }
        if (error) {
          stream.fail(std::move(*error));
          return false;
        }
        stream.add(k, std::move(chunk));
        return true;
      });
      if (auto failed = stream.finish_run()) return std::move(*failed);
    }
    write_page_indexes(*sink, stream.placed(), stream.positions(), static_cast<int>(columns), *metadata);
    auto file_metadata = metadata->Finish(key_values);
    parquet::WriteFileMetaData(*file_metadata, sink.get());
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
  // Each column's sample judged on a task of its own: for a small table
  // the samples cost as much as the encoding.
  const auto columns = static_cast<size_t>(table.num_columns());
  std::vector<char> dictionary(columns, 0);
  frame::parallel_for(columns, [&](size_t c) {
    dictionary[c] = worth_a_dictionary(*table.column(static_cast<int>(c)), group_rows,
                                       parquet::DEFAULT_DICTIONARY_PAGE_SIZE_LIMIT);
    return true;
  });
  for (size_t c = 0; c < columns; ++c) {
    const auto& field = *table.schema()->field(static_cast<int>(c));
    flat = flat && is_flat(*field.type());
    if (!dictionary[c]) builder.disable_dictionary(field.name());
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
