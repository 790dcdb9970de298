/*
 * Gathers a key column's values at a list of row numbers into a new Series, by one of three routes
 * chosen from the column's type. Texts kept as views are rewritten in the plain offset layout,
 * values of whole bytes are copied directly, and the rest goes through Arrow's Take. The two
 * copying routes cut the output into pieces that run in parallel, each writing only its own range
 * and walking the chunks with its own cursor, and build the validity bitmap afterwards. They do
 * not check row numbers, so each must lie within the column.
 */
#include "frame/exec/group/key_rows.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/group/text_reader.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Rows per piece of work; a multiple of 8, so that no two pieces write
// bits of the same validity byte.
constexpr size_t kPiece = size_t{1} << 14;

// Rounded up, so 16385 rows make two pieces. No rows make no piece, which is why the pieces may
// read rows[begin] unchecked.
size_t pieces_of(size_t n) { return (n + kPiece - 1) / kPiece; }

// Where each chunk starts among the column's rows, and the chunk a row
// lies in. Rows mostly rise (they are the groups' first rows), so a piece
// finds its first row's chunk once and then mostly stays or moves on.
struct ChunkWalk {
  // One entry per chunk, then the total: chunks of 3, 0 and 5 rows give 0, 3, 3, 8.
  std::vector<int64_t> starts;
  explicit ChunkWalk(const arrow::ChunkedArray& data) {
    int64_t total = 0;
    for (const auto& c : data.chunks()) {
      starts.push_back(total);
      total += c->length();
    }
    starts.push_back(total);
  }
  // The last start not above the row wins, which skips empty chunks: with starts 0, 3, 3, 8, row 3
  // lies in chunk 2, not in the empty chunk 1. A row equal to the total would give an index past
  // the last chunk.
  size_t chunk_of(int64_t row) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
  }
  // `at` must already be a chunk's index, since starts[at + 1] is read. Falling rows are still
  // found, at the price of a search.
  void advance(size_t& at, int64_t row) const {
    if (row < starts[at] || row >= starts[at + 1]) at = chunk_of(row);
  }
};

// The rows' validity as a bitmap (nullptr when no row is null), each piece
// writing its own bytes; null_count is set.
Result<std::shared_ptr<arrow::Buffer>> validity_at(const arrow::ChunkedArray& data, const ChunkWalk& walk,
                                                   const std::vector<int64_t>& rows, int64_t& null_count) {
  null_count = 0;
  if (data.null_count() == 0) return std::shared_ptr<arrow::Buffer>();
  const size_t n = rows.size();
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bits,
                         arrow::AllocateBitmap(static_cast<int64_t>(n)));
  uint8_t* out = bits->mutable_data();
  // A count per piece, summed once all are done, so that threads share no counter.
  std::vector<int64_t> nulls(pieces_of(n), 0);
  parallel_for(pieces_of(n), [&](size_t p) {
    const size_t begin = p * kPiece, end = std::min(n, begin + kPiece);
    size_t at = walk.chunk_of(rows[begin]);
    for (size_t g = begin; g < end; ++g) {
      walk.advance(at, rows[g]);
      const bool valid = data.chunk(static_cast<int>(at))->IsValid(rows[g] - walk.starts[at]);
      // Valid rows are written too, because a newly allocated bitmap has no defined contents.
      arrow::bit_util::SetBitTo(out, static_cast<int64_t>(g), valid);
      nulls[p] += valid ? 0 : 1;
    }
    return true;
  });
  for (int64_t c : nulls) null_count += c;
  // The column has nulls but none at these rows, so the bitmap is dropped.
  if (null_count == 0) return std::shared_ptr<arrow::Buffer>();
  return bits;
}

// Fixed-width values (numbers, dates, times) at the rows, on every thread.
Result<std::shared_ptr<arrow::Array>> fixed_rows(const arrow::ChunkedArray& data, const std::vector<int64_t>& rows,
                                                 int width) {
  const ChunkWalk walk(data);
  const size_t n = rows.size();
  std::vector<const uint8_t*> values;
  // The chunk's offset is applied here, in bytes (offset 10 at width 4 skips 40), so the loop
  // below subtracts only the chunk's start.
  for (const auto& c : data.chunks())
    values.push_back(c->data()->buffers[1] ? c->data()->buffers[1]->data() + c->offset() * width : nullptr);
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> out,
                         arrow::AllocateBuffer(static_cast<int64_t>(n) * width));
  uint8_t* to = out->mutable_data();
  parallel_for(pieces_of(n), [&](size_t p) {
    const size_t begin = p * kPiece, end = std::min(n, begin + kPiece);
    size_t at = walk.chunk_of(rows[begin]);
    for (size_t g = begin; g < end; ++g) {
      walk.advance(at, rows[g]);
      const uint8_t* from = values[at] + (rows[g] - walk.starts[at]) * width;
      // Constant sizes let the compiler turn the copy into a plain load and store; wider values
      // such as decimals take the default. A null row's bytes are copied as they stand, and the
      // bitmap hides them.
      switch (width) {
        case 1: to[g] = *from; break;
        case 2: std::memcpy(to + g * 2, from, 2); break;
        case 4: std::memcpy(to + g * 4, from, 4); break;
        case 8: std::memcpy(to + g * 8, from, 8); break;
        default: std::memcpy(to + g * width, from, static_cast<size_t>(width)); break;
      }
    }
    return true;
  });
  int64_t null_count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto validity, validity_at(data, walk, rows, null_count));
  return arrow::MakeArray(
      arrow::ArrayData::Make(data.type(), static_cast<int64_t>(n), {std::move(validity), std::move(out)}, null_count));
}

// Texts (or bytes) kept as views, at the rows, in the plain layout: the
// length of every piece first, then each piece copies its texts from where
// the lengths before it end. Large offsets when 32 bits would not reach.
Result<std::shared_ptr<arrow::Array>> plain_rows(const arrow::ChunkedArray& data, const std::vector<int64_t>& rows,
                                                 bool binary) {
  const ChunkWalk walk(data);
  const size_t n = rows.size();
  std::vector<TextReader<arrow::BinaryViewArray>> texts;
  for (const auto& c : data.chunks()) texts.emplace_back(static_cast<const arrow::BinaryViewArray&>(*c));
  // A null counts as an empty text. Both passes read through here, so the lengths summed first
  // match the bytes copied later.
  auto text_at = [&](size_t& at, int64_t row) {
    walk.advance(at, row);
    const auto& chunk = *data.chunk(static_cast<int>(at));
    const int64_t i = row - walk.starts[at];
    return chunk.IsNull(i) ? std::string_view() : texts[at](i);
  };
  const size_t pieces = pieces_of(n);
  // Slot p + 1 first holds piece p's own length, then the running sum: lengths 5, 0, 7 become 0,
  // 5, 5, 12.
  std::vector<int64_t> bytes_before(pieces + 1, 0);
  parallel_for(pieces, [&](size_t p) {
    const size_t begin = p * kPiece, end = std::min(n, begin + kPiece);
    size_t at = walk.chunk_of(rows[begin]);
    int64_t total = 0;
    for (size_t g = begin; g < end; ++g) total += static_cast<int64_t>(text_at(at, rows[g]).size());
    bytes_before[p + 1] = total;
    return true;
  });
  for (size_t p = 0; p < pieces; ++p) bytes_before[p + 1] += bytes_before[p];
  const bool large = bytes_before.back() > std::numeric_limits<int32_t>::max();
  const size_t offset_width = large ? sizeof(int64_t) : sizeof(int32_t);
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> offsets,
                         arrow::AllocateBuffer(static_cast<int64_t>((n + 1) * offset_width)));
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, arrow::AllocateBuffer(bytes_before.back()));
  auto copy = [&](auto* offset) {
    using Offset = std::remove_pointer_t<decltype(offset)>;
    char* to = reinterpret_cast<char*>(bytes->mutable_data());
    // The closing offset belongs to no piece; with no rows it is the only one.
    offset[n] = static_cast<Offset>(bytes_before.back());
    parallel_for(pieces, [&](size_t p) {
      const size_t begin = p * kPiece, end = std::min(n, begin + kPiece);
      size_t at = walk.chunk_of(rows[begin]);
      int64_t pos = bytes_before[p];
      for (size_t g = begin; g < end; ++g) {
        const std::string_view text = text_at(at, rows[g]);
        offset[g] = static_cast<Offset>(pos);
        // An empty view may have a null data pointer, which memcpy must not be given.
        if (!text.empty()) std::memcpy(to + pos, text.data(), text.size());
        pos += static_cast<int64_t>(text.size());
      }
      return true;
    });
  };
  if (large) {
    copy(reinterpret_cast<int64_t*>(offsets->mutable_data()));
  } else {
    copy(reinterpret_cast<int32_t*>(offsets->mutable_data()));
  }
  int64_t null_count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto validity, validity_at(data, walk, rows, null_count));
  // The type must match the offset width chosen above, so the result's type differs from the key's
  // view type.
  auto type = binary ? (large ? arrow::large_binary() : arrow::binary()) : (large ? arrow::large_utf8() : arrow::utf8());
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), static_cast<int64_t>(n),
                                                 {std::move(validity), std::move(offsets), std::move(bytes)}, null_count));
}

// Bytes per value, or 0 to send the type to Take. Booleans are packed as bits, and a dictionary's
// codes mean nothing without the dictionary, which a copy of the values alone would lose.
int fixed_width_of(const arrow::DataType& type) {
  if (type.id() == arrow::Type::BOOL || type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::EXTENSION)
    return 0;
  if (!arrow::is_primitive(type.id()) && type.id() != arrow::Type::FIXED_SIZE_BINARY &&
      type.id() != arrow::Type::DECIMAL128 && type.id() != arrow::Type::DECIMAL256)
    return 0;
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr || fixed->bit_width() % 8 != 0) return 0;
  return fixed->bit_width() / 8;
}

}  // namespace

Result<Series> key_rows(const Series& key, const std::vector<int64_t>& rows) {
  const auto& data = *key.data();
  const auto id = data.type()->id();
  if (id == arrow::Type::STRING_VIEW || id == arrow::Type::BINARY_VIEW) {
    BRUMO_ASSIGN_OR_RETURN(auto texts, plain_rows(data, rows, id == arrow::Type::BINARY_VIEW));
    return Series(key.name(), texts);
  }
  if (const int width = fixed_width_of(*data.type()); width > 0) {
    BRUMO_ASSIGN_OR_RETURN(auto values, fixed_rows(data, rows, width));
    return Series(key.name(), values);
  }
  // Take wants the positions as an Arrow array; given a chunked column it returns a chunked one.
  arrow::Int64Builder idx;
  FRAME_RETURN_NOT_OK(idx.AppendValues(rows));
  FRAME_ASSIGN_OR_RETURN(auto positions, idx.Finish());
  FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(arrow::Datum(key.data()), arrow::Datum(positions)));
  return Series(key.name(), taken.chunked_array());
}

}  // namespace brumo::frame
