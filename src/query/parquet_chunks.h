// Parquet column chunks encoded apart from the file they go into, so that
// every chunk of a file can be encoded at once: a chunk's pages go to a
// buffer of its own, with metadata and page index relative to its first
// byte; placing it moves them to where it lands in the file. The result
// is the file the Arrow writer would have written chunk after chunk.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace parquet {
class ArrowWriterProperties;
class ApplicationVersion;
class ColumnChunkMetaDataBuilder;
class ColumnDescriptor;
class ColumnIndexBuilder;
class FileMetaDataBuilder;
class OffsetIndexBuilder;
class WriterProperties;
}  // namespace parquet

namespace arrow::io {
class OutputStream;
}

namespace brumo::query {

struct EncodedChunk {
  EncodedChunk();
  EncodedChunk(EncodedChunk&&) noexcept;
  EncodedChunk& operator=(EncodedChunk&&) noexcept;
  ~EncodedChunk();

  std::shared_ptr<arrow::Buffer> bytes;  // the pages, the dictionary page first
  std::unique_ptr<parquet::ColumnChunkMetaDataBuilder> metadata;
  std::unique_ptr<parquet::ColumnIndexBuilder> column_index;  // when page indexes are on
  std::unique_ptr<parquet::OffsetIndexBuilder> offset_index;
  int64_t bytes_written = 0;  // as a row group's total byte size counts it
};

// Rows [offset, offset + length) of a flat column into `out`, with the
// encodings, compression and statistics `properties` give its path. The
// low-level writer reports some errors by throwing.
arrow::Status encode_chunk(EncodedChunk& out, const arrow::ChunkedArray& column, int64_t offset, int64_t length,
                           bool nullable, const parquet::ColumnDescriptor* descr,
                           const std::shared_ptr<parquet::WriterProperties>& properties,
                           parquet::ArrowWriterProperties& arrow_properties);

// The chunk's metadata into the file's next column chunk, its offsets
// moved to `position`, where its bytes go.
void place_chunk(parquet::ColumnChunkMetaDataBuilder& placed, const EncodedChunk& chunk, int64_t position,
                 const parquet::ApplicationVersion& version);

// Where the stream's next byte goes; throws as the low-level writer does.
int64_t stream_position(const arrow::io::OutputStream& sink);

// The page indexes of the placed chunks (in file order, `columns` to a
// row group, each at its position), where the file writer puts them:
// after the row groups, column indexes first. Records their locations
// in `metadata`.
void write_page_indexes(arrow::io::OutputStream& sink, const std::vector<EncodedChunk>& chunks,
                        const std::vector<int64_t>& positions, int columns, parquet::FileMetaDataBuilder& metadata);

}  // namespace brumo::query
