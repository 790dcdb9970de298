/*
 * Encodes stretches of columns as Parquet column chunks in memory and later fits them into a file.
 * encode_chunk gives a chunk its own buffer, metadata and page indexes, with offsets counted from
 * the chunk's start. place_chunk and write_page_indexes shift those offsets by the position of the
 * chunk's bytes in the file, so the positions must be known first. Parquet errors may surface as
 * exceptions even where a function returns a status.
 */
#include "query/parquet_chunks.h"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <parquet/arrow/writer.h>
#include <parquet/column_writer.h>
#include <parquet/exception.h>
#include <parquet/metadata.h>
#include <parquet/page_index.h>
#include <parquet/properties.h>
#include <parquet/statistics.h>

#include <algorithm>
#include <map>
#include <optional>

namespace brumo::query {
namespace {

// A column's rows [offset, offset + length) into its writer, chunk by chunk.
arrow::Status write_rows(parquet::ColumnWriter& writer, const arrow::ChunkedArray& column, int64_t offset,
                         int64_t length, parquet::ArrowWriteContext& context, bool nullable) {
  // A required column has a maximum level of 0 and takes no levels. Otherwise 1 marks a value and
  // 0 a null, which describes a flat optional column; a nested one would need more levels.
  const bool levels = writer.descr()->max_definition_level() > 0;
  std::vector<int16_t> defined;
  int64_t base = 0;
  for (const auto& chunk : column.chunks()) {
    // Overlap of the wanted rows with this chunk. For offset 150, length 100 and chunks of 100
    // rows, the first chunk is skipped, the second gives its rows 50 to 99 and the third its rows
    // 0 to 49. `base` has already moved past the chunk when the slice is taken, hence the
    // subtraction there.
    const int64_t from = std::max(offset, base), to = std::min(offset + length, base + chunk->length());
    base += chunk->length();
    if (from >= to) continue;
    const auto piece = chunk->Slice(from - (base - chunk->length()), to - from);
    if (levels) {
      // Refilled with ones for each piece, so that nulls of the previous piece do not carry over.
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

}  // namespace

// A failing Tell becomes a Parquet exception, so callers need a handler.
int64_t stream_position(const arrow::io::OutputStream& sink) {
  PARQUET_ASSIGN_OR_THROW(const int64_t position, sink.Tell());
  return position;
}

// Defaulted here, where the Parquet builder types are complete. Declaring the moves leaves the
// type without implicit copies, and noexcept lets a growing vector move its elements.
EncodedChunk::EncodedChunk() = default;
EncodedChunk::EncodedChunk(EncodedChunk&&) noexcept = default;
EncodedChunk& EncodedChunk::operator=(EncodedChunk&&) noexcept = default;
EncodedChunk::~EncodedChunk() = default;

// Rows [offset, offset + length) of a column encoded into memory, with the
// settings, statistics and page index the file writer would give them.
// The low-level writer reports errors by throwing.
arrow::Status encode_chunk(EncodedChunk& out, const arrow::ChunkedArray& column, int64_t offset, int64_t length,
                           bool nullable, const parquet::ColumnDescriptor* descr,
                           const std::shared_ptr<parquet::WriterProperties>& properties,
                           parquet::ArrowWriterProperties& arrow_properties) {
  ARROW_ASSIGN_OR_RAISE(auto sink, arrow::io::BufferOutputStream::Create());
  out.metadata = parquet::ColumnChunkMetaDataBuilder::Make(properties, descr);
  const bool indexed = properties->page_index_enabled(descr->path());
  // Both builders stay null when the page index is off for this column, and write_page_indexes
  // skips such chunks.
  if (indexed) {
    out.column_index = parquet::ColumnIndexBuilder::Make(descr);
    out.offset_index = parquet::OffsetIndexBuilder::Make();
  }
  const auto& options = properties->codec_options(descr->path());
  // The page writer holds plain pointers to the builders in `out`, so they are made first and must
  // live until the writer is closed. The ordinals are -1 and the encryptors null: the chunk has no
  // place in a file yet and its pages are not encrypted.
  auto pages = parquet::PageWriter::Open(sink, properties->compression(descr->path()), out.metadata.get(), -1, -1,
                                         properties->memory_pool(), false, nullptr, nullptr,
                                         properties->page_checksum_enabled(), out.column_index.get(),
                                         out.offset_index.get(), options ? *options : parquet::CodecOptions{});
  auto writer = parquet::ColumnWriter::Make(out.metadata.get(), std::move(pages), properties.get());
  parquet::ArrowWriteContext context(properties->memory_pool(), &arrow_properties);
  ARROW_RETURN_NOT_OK(write_rows(*writer, column, offset, length, context, nullable));
  // Close flushes the remaining pages and completes the metadata, so it must come before the sink
  // is finished; otherwise the buffer would lack the chunk's last pages.
  out.bytes_written = writer->Close();
  ARROW_ASSIGN_OR_RAISE(out.bytes, sink->Finish());
  return arrow::Status::OK();
}

// A chunk's metadata placed at `position` of the file: the same values,
// offsets moved from the chunk's start to the file's.
void place_chunk(parquet::ColumnChunkMetaDataBuilder& placed, const EncodedChunk& chunk, int64_t position,
                 const parquet::ApplicationVersion& version) {
  // The version takes part in the reader's decision whether the statistics are usable, and so in
  // whether they are carried over below.
  const auto encoded = parquet::ColumnChunkMetaData::Make(chunk.metadata->contents(), chunk.metadata->descr(),
                                                          parquet::default_reader_properties(), &version);
  if (encoded->is_stats_set()) {
    // Read back without its sign, which decides whether the old min/max
    // fields are written too.
    auto statistics = *encoded->encoded_statistics();
    statistics.set_is_signed(chunk.metadata->descr()->sort_order() == parquet::SortOrder::SIGNED);
    placed.SetStatistics(statistics);
  }
  if (auto sizes = encoded->size_statistics()) placed.SetSizeStatistics(*sizes);
  // Page counts by encoding. One dictionary page, three RLE_DICTIONARY data pages and two PLAIN
  // ones give one entry in the first map, two in the second, and set `fallback`, because some data
  // pages do not use the dictionary.
  std::map<parquet::Encoding::type, int32_t> dictionary_pages, data_pages;
  bool fallback = false;
  for (const auto& stats : encoded->encoding_stats()) {
    if (stats.page_type == parquet::PageType::DICTIONARY_PAGE) {
      dictionary_pages[stats.encoding] += stats.count;
    } else {
      data_pages[stats.encoding] += stats.count;
      fallback = fallback || (stats.encoding != parquet::Encoding::RLE_DICTIONARY &&
                              stats.encoding != parquet::Encoding::PLAIN_DICTIONARY);
    }
  }
  // `fallback` matters only alongside a dictionary: a chunk that was plain from the start fell
  // back from nothing. For a chunk placed at 5000 whose first data page lies at 120, the data
  // offset becomes 5120 and the dictionary offset, if there is one, 5000.
  const bool dictionary = !dictionary_pages.empty();
  // The dictionary page, when there is one, is the chunk's first.
  placed.Finish(encoded->num_values(), dictionary ? position : 0, -1, position + encoded->data_page_offset(),
                encoded->total_compressed_size(), encoded->total_uncompressed_size(), dictionary,
                dictionary && fallback, dictionary_pages, data_pages);
}

// The page indexes of every chunk after the row groups, column indexes
// first, in chunk order, as the file writer lays them out; offsets of the
// pages moved to where their chunks landed.
void write_page_indexes(arrow::io::OutputStream& sink, const std::vector<EncodedChunk>& chunks,
                        const std::vector<int64_t>& positions, int columns, parquet::FileMetaDataBuilder& metadata) {
  parquet::IndexLocations column_locations, offset_locations;
  // Chunks run row group by row group: with 3 columns, chunk 7 belongs to row group 2, column 1.
  // An index that wrote no bytes gets no location.
  auto locate = [&](parquet::IndexLocations& into, size_t k, int64_t before) {
    const int64_t after = stream_position(sink);
    if (after > before)
      into.push_back({{static_cast<int32_t>(k / columns), static_cast<int32_t>(k % columns)},
                      {before, static_cast<int32_t>(after - before)}});
  };
  // Column indexes hold page bounds and null counts but no file offsets, so they are written as
  // built.
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (!chunks[k].column_index) continue;
    const int64_t before = stream_position(sink);
    chunks[k].column_index->WriteTo(&sink);
    locate(column_locations, k, before);
  }
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (!chunks[k].offset_index) continue;
    auto built = chunks[k].offset_index->Build();
    if (!built) continue;
    // The index is rebuilt page by page: a page at 120 in a chunk placed at 5000 moves to 5120.
    // First row indexes count from the start of the row group and stay as they are.
    auto placed = parquet::OffsetIndexBuilder::Make();
    // May hold fewer entries than there are pages, or none; pages without an entry get no size.
    const auto& unencoded = built->unencoded_byte_array_data_bytes();
    for (size_t p = 0; p < built->page_locations().size(); ++p) {
      const auto& page = built->page_locations()[p];
      placed->AddPage(page.offset + positions[k], page.compressed_page_size, page.first_row_index,
                      p < unencoded.size() ? std::optional<int64_t>(unencoded[p]) : std::nullopt);
    }
    // Finish adds its argument to the page offsets, which are already file positions, hence 0.
    placed->Finish(0);
    const int64_t before = stream_position(sink);
    placed->WriteTo(&sink);
    locate(offset_locations, k, before);
  }
  // Locations go into the footer's metadata, so this must run before the caller finishes that
  // builder.
  metadata.SetIndexLocations(parquet::IndexKind::kColumnIndex, column_locations);
  metadata.SetIndexLocations(parquet::IndexKind::kOffsetIndex, offset_locations);
}

}  // namespace brumo::query
