/*
 * Gathers rows by number, with take_any choosing one of three ways for each column. A small pick
 * from a view column is copied into plain texts; columns with a fixed slot per row have their
 * slots copied in parallel by take_plain; the rest become an Int64 index array for Arrow's Take.
 * The templates serve both 64-bit and 32-bit row numbers, each with its own marker for no row,
 * which becomes a null on every path. take_all runs the same choice over many columns at once.
 */
#include "frame/exec/gather/take_rows.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/symbols/exported_texts.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

constexpr size_t kGrain = 1 << 16;

// Byte width of a column whose values are plain fixed-size numbers
// (integers, floats, temporal counts); 0 for anything else.
int plain_width(const arrow::DataType& type) {
  switch (type.id()) {
    // Arrow's DictionaryType is itself a fixed-width type with the width of its index, so without
    // this case its codes would pass for plain numbers and lose their dictionary.
    case arrow::Type::BOOL:
    case arrow::Type::DICTIONARY:
    case arrow::Type::EXTENSION: return 0;
    default: break;
  }
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  if (fixed == nullptr || type.num_fields() != 0) return 0;
  const int bits = fixed->bit_width();
  return bits == 8 || bits == 16 || bits == 32 || bits == 64 ? bits / 8 : 0;
}

// Byte width of the slot every row has in a column's second buffer, when
// gathering those slots gathers the rows: plain numbers, the 16-byte views
// of a view column (its data buffers shared as they are) and the codes of
// a dictionary column (its dictionary shared); 0 for anything else.
int slot_width(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY_VIEW: return 16;
    case arrow::Type::DICTIONARY:
      return plain_width(*static_cast<const arrow::DictionaryType&>(type).index_type());
    default: return plain_width(type);
  }
}

// Row numbers count across the whole column, so take_plain needs its values in one array. A single
// chunk is returned as it is, without a copy, and may therefore have a non-zero offset.
Result<std::shared_ptr<arrow::Array>> one_chunk(const arrow::ChunkedArray& data) {
  if (data.num_chunks() == 1) return data.chunk(0);
  if (data.num_chunks() == 0) {
    FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(data.type()));
    return empty;
  }
  FRAME_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(data.chunks()));
  return joined;
}

// The row number that selects nothing, for each width of row numbers.
template <typename Row>
constexpr Row kNone = static_cast<Row>(std::is_same_v<Row, uint32_t> ? int64_t{kNoRow32} : kNoRow);

// A view of a view column; the zero view is the empty text.
struct View16 {
  uint64_t low = 0, high = 0;
};

// A row that selects nothing writes a zero value, so the slot under a null is never left
// uninitialised. For a view that is the empty text, which points at no data buffer.
template <typename T, typename Row>
void gather_values(const T* from, T* to, std::span<const Row> rows, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) to[i] = rows[i] == kNone<Row> ? T{} : from[rows[i]];
}

// Works in two steps: first decide whether the result can hold a null at all, then copy slots and,
// only if so, validity bits. Width must come from slot_width, since it picks the type the slots
// are copied as.
template <typename Row>
Result<Series> take_plain(const Series& column, std::span<const Row> rows, int width) {
  BRUMO_ASSIGN_OR_RETURN(auto source, one_chunk(*column.data()));
  const auto& in = *source->data();
  const auto n = static_cast<int64_t>(rows.size());
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(n * width));
  const uint8_t* in_values = in.buffers[1] ? in.buffers[1]->data() + in.offset * width : nullptr;
  uint8_t* out_values = values->mutable_data();
  // Arrow gives -1 for a null count not yet computed, so anything but 0 counts as possibly null.
  const uint8_t* in_bits = in.null_count != 0 && in.buffers[0] ? in.buffers[0]->data() : nullptr;
  // A source without nulls can still give nulls through rows that select nothing, so the row
  // numbers are searched for the marker. Once one piece finds it, pieces that start later return
  // at once.
  std::atomic<bool> may_be_null{in_bits != nullptr};
  if (!may_be_null.load())
    parallel_ranges(rows.size(), kGrain, [&](size_t begin, size_t end) {
      if (may_be_null.load(std::memory_order_relaxed)) return;
      if (std::find(rows.begin() + static_cast<ptrdiff_t>(begin), rows.begin() + static_cast<ptrdiff_t>(end), kNone<Row>) !=
          rows.begin() + static_cast<ptrdiff_t>(end))
        may_be_null.store(true, std::memory_order_relaxed);
    });
  std::shared_ptr<arrow::Buffer> validity;
  if (may_be_null.load()) {
    // The bitmap starts zeroed, so the loop below sets bits for valid rows only.
    FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateEmptyBitmap(n));
  }
  uint8_t* out_bits = validity ? validity->mutable_data() : nullptr;
  std::atomic<int64_t> nulls{0};
  // Pieces start at multiples of 8 rows, so no two write the same byte of
  // the validity bitmap.
  const size_t blocks = (rows.size() + 7) / 8;
  // The grain is in blocks of 8 rows: kGrain / 8 = 8192 blocks are 65536 rows. For 100 rows there
  // are 13 blocks, and the last one's end is cut from 104 back to 100.
  parallel_ranges(blocks, kGrain / 8, [&](size_t first_block, size_t last_block) {
    const size_t begin = first_block * 8, end = std::min(rows.size(), last_block * 8);
    switch (width) {
      case 1: gather_values(in_values, out_values, rows, begin, end); break;
      case 2:
        gather_values(reinterpret_cast<const uint16_t*>(in_values), reinterpret_cast<uint16_t*>(out_values), rows,
                      begin, end);
        break;
      case 4:
        gather_values(reinterpret_cast<const uint32_t*>(in_values), reinterpret_cast<uint32_t*>(out_values), rows,
                      begin, end);
        break;
      case 8:
        gather_values(reinterpret_cast<const uint64_t*>(in_values), reinterpret_cast<uint64_t*>(out_values), rows,
                      begin, end);
        break;
      // The only other width slot_width gives is 16, the views.
      default:
        gather_values(reinterpret_cast<const View16*>(in_values), reinterpret_cast<View16*>(out_values), rows,
                      begin, end);
        break;
    }
    if (out_bits == nullptr) return;
    int64_t missing = 0;
    for (size_t i = begin; i < end; ++i) {
      const Row r = rows[i];
      // The marker is tested first, because it must not be used as a position in the bitmap. The
      // source's offset is added here since in_bits, unlike in_values, points at the start of its
      // buffer.
      const bool valid = r != kNone<Row> && (in_bits == nullptr || arrow::bit_util::GetBit(in_bits, in.offset + r));
      if (valid)
        arrow::bit_util::SetBit(out_bits, static_cast<int64_t>(i));
      else
        ++missing;
    }
    nulls.fetch_add(missing);
  });
  // Copies of views known valid are as valid.
  if (views_checked(in)) values = checked_views(std::move(values));
  // The bitmap is dropped when no null was met, as when the source's nulls all lie outside the
  // chosen rows.
  std::vector<std::shared_ptr<arrow::Buffer>> buffers = {nulls.load() > 0 ? validity : nullptr, values};
  // A view column's views still point into its data buffers.
  buffers.insert(buffers.end(), in.buffers.begin() + std::min<size_t>(2, in.buffers.size()), in.buffers.end());
  auto data = arrow::ArrayData::Make(column.type(), n, std::move(buffers), nulls.load());
  data->dictionary = in.dictionary;
  return Series(column.name(), std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data)));
}

// A row that selects nothing becomes a null index, for which Take gives a null value.
template <typename Row>
Result<std::shared_ptr<arrow::Array>> index_array(std::span<const Row> rows) {
  arrow::Int64Builder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(rows.size())));
  for (Row r : rows) {
    if (r == kNone<Row>)
      builder.UnsafeAppendNull();
    else
      builder.UnsafeAppend(r);
  }
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  return out;
}

// A few rows of a text or binary view column, copied out as plain texts
// (or bytes) without making the whole column plain first; nothing when
// the bytes outgrow 32-bit offsets.
template <typename Row>
Result<std::optional<Series>> take_few_views(const Series& column, std::span<const Row> rows) {
  const auto& chunks = column.data()->chunks();
  std::vector<int64_t> starts;
  int64_t total = 0;
  for (const auto& chunk : chunks) {
    starts.push_back(total);
    total += chunk->length();
  }
  // Finds the last chunk starting at or before the row. With chunks of 3, 0 and 4 rows the starts
  // are 0, 3, 3; row 3 gives upper_bound 3, less one is chunk 2, row 0, so the empty chunk is
  // passed over.
  const auto view_at = [&](Row r) -> std::optional<std::string_view> {
    if (r == kNone<Row>) return std::nullopt;
    const auto at = static_cast<int64_t>(r);
    const size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    const auto& chunk = static_cast<const arrow::BinaryViewArray&>(*chunks[c]);
    const int64_t i = at - starts[c];
    if (chunk.IsNull(i)) return std::nullopt;
    return chunk.GetView(i);
  };
  // A first pass adds up the bytes, so that the second can append without checking capacity. A row
  // picked twice counts twice, as its text is copied twice.
  int64_t bytes = 0;
  for (Row r : rows)
    if (auto v = view_at(r)) bytes += static_cast<int64_t>(v->size());
  // Not an error: the empty optional sends take_any on to copying the views.
  if (bytes > std::numeric_limits<int32_t>::max()) return std::optional<Series>();
  const bool text = column.type()->id() == arrow::Type::STRING_VIEW;
  std::unique_ptr<arrow::ArrayBuilder> held;
  // StringBuilder derives from BinaryBuilder, so one pointer fills either, while held owns it and
  // the builder's class settles the type of the result.
  arrow::BinaryBuilder* builder = nullptr;
  if (text) {
    auto strings = std::make_unique<arrow::StringBuilder>();
    builder = strings.get();
    held = std::move(strings);
  } else {
    auto binary = std::make_unique<arrow::BinaryBuilder>();
    builder = binary.get();
    held = std::move(binary);
  }
  FRAME_RETURN_NOT_OK(builder->Reserve(static_cast<int64_t>(rows.size())));
  FRAME_RETURN_NOT_OK(builder->ReserveData(bytes));
  for (Row r : rows) {
    if (auto v = view_at(r))
      builder->UnsafeAppend(*v);
    else
      builder->UnsafeAppendNull();
  }
  FRAME_ASSIGN_OR_RETURN(auto out, builder->Finish());
  return std::optional<Series>(Series(column.name(), std::make_shared<arrow::ChunkedArray>(std::move(out))));
}

// The type of the result can differ from the column's: from a view column of 1000 rows, 125 rows
// or fewer come back as plain string or binary, while 126 keep the view type.
template <typename Row>
Result<Series> take_any(const Series& column, std::span<const Row> rows) {
  const auto id = column.type()->id();
  // A few rows of a view column are copied out as plain texts, so that
  // they do not hold the whole column's bytes; many keep their views.
  if ((id == arrow::Type::STRING_VIEW || id == arrow::Type::BINARY_VIEW) &&
      static_cast<int64_t>(rows.size()) * 8 <= column.length()) {
    BRUMO_ASSIGN_OR_RETURN(auto few, take_few_views(column, rows));
    if (few) return std::move(*few);
  }
  if (const int width = slot_width(*column.type()); width > 0) return take_plain(column, rows, width);
  BRUMO_ASSIGN_OR_RETURN(auto indices, index_array(rows));
  // View columns have already returned through slot_width, so what arrives here is whatever has no
  // fixed slot, such as booleans, plain texts and nested types.
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(column));
  FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(arrow::Datum(plain.data()), arrow::Datum(indices)));
  return Series(column.name(), taken.chunked_array());
}

// Each task replaces only its own entry of columns, so the entries need no lock; the list of
// errors is shared and does. When several columns fail, the error returned is the first recorded,
// which need not be the leftmost column's.
template <typename Row>
Result<std::vector<Series>> take_all(std::vector<Series> columns, std::span<const Row> rows) {
  std::vector<BrumoErr> failed;
  std::mutex failed_lock;
  parallel_for(columns.size(), [&](size_t c) {
    auto taken = take_any(columns[c], rows);
    if (!taken.ok()) {
      std::lock_guard guard(failed_lock);
      failed.push_back(std::move(taken).error());
      return false;
    }
    columns[c] = std::move(*taken);
    return true;
  });
  if (!failed.empty()) return std::move(failed.front());
  return columns;
}

}  // namespace

Result<std::vector<Series>> take_columns(std::vector<Series> columns, std::span<const int64_t> rows) {
  return take_all(std::move(columns), rows);
}

Result<std::vector<Series>> take_columns(std::vector<Series> columns, std::span<const uint32_t> rows) {
  return take_all(std::move(columns), rows);
}

Result<Series> take_rows(const Series& column, const std::vector<int64_t>& rows) {
  return take_rows(column, std::span<const int64_t>(rows));
}

Result<Series> take_rows(const Series& column, std::span<const int64_t> rows) { return take_any(column, rows); }

Result<Series> take_rows(const Series& column, std::span<const uint32_t> rows) { return take_any(column, rows); }

}  // namespace brumo::frame
