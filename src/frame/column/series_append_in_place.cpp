#include "frame/column/series_append_in_place.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "base/debug_check.h"
#include "base/sole_owner.h"
#include "frame/column/sorted_marks.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// While appends wait for a read, the series' state keeps the bytes per
// value in these bits, below the count of sort marks.
constexpr int kWidthShift = 4;
constexpr uint64_t kWidthMask = uint64_t{0xF} << kWidthShift;

// The rows a chunk started by appends has room for at first.
constexpr int64_t kFirstRows = 64;

// The byte width of a fixed-width type stored whole bytes per value (no
// bit-packed booleans), 0 for any other type.
int byte_width(const arrow::DataType& type) {
  if (!arrow::is_fixed_width(type.id()) || type.id() == arrow::Type::BOOL ||
      type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::FIXED_SIZE_BINARY ||
      type.id() == arrow::Type::EXTENSION || type.num_fields() != 0)
    return 0;
  const int bits = type.bit_width();
  return bits > 0 && bits % 8 == 0 && bits <= 64 ? bits / 8 : 0;
}

// The bytes an append writes per value to a column of the type: its
// fixed-width values, or the codes of symbols; 0 for a type it leaves to
// the ordinary way.
int stored_width(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) return type.Equals(*symbol_type()) ? 4 : 0;
  return byte_width(type);
}

// The type of the buffers a memory pool hands out, which own their memory
// and can grow: the only storage written to here.
const std::type_info& pool_buffer_type() {
  static const std::type_info& type = [] () -> const std::type_info& {
    auto buffer = arrow::AllocateResizableBuffer(0);
    if (!buffer.ok()) return typeid(void);
    return typeid(**buffer);
  }();
  return type;
}

// Only storage no one else sees is written to: not a slice of another
// buffer, not memory from outside (a file, another library), not a block
// shared by the chunks of several tables (column_tail.h).
bool own_storage(const std::shared_ptr<arrow::Buffer>& buffer) {
  return buffer != nullptr && sole_owner(buffer) && buffer->parent() == nullptr && buffer->is_mutable() &&
         buffer->is_cpu() && typeid(*buffer) == pool_buffer_type();
}

bool on_shared_symbols(const arrow::ArrayData& data) {
  return data.dictionary != nullptr && shared_symbol_categories().owns_dictionary(*data.dictionary);
}

// Whether appends may write after the rows of the column's last chunk:
// the chunk and its storage held by the column alone, a plain layout
// (values, validity when some are missing), and symbols on the shared set.
bool last_chunk_writable(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) return false;
  // What other threads read of it before letting go happens before the
  // writes here (sole_owner).
  const std::shared_ptr<arrow::Array>& last = column.chunks().back();
  if (!sole_owner(last)) return false;
  const std::shared_ptr<arrow::ArrayData>& data = last->data();
  if (!sole_owner(data) || data->buffers.size() != 2 || !data->child_data.empty() || data->statistics != nullptr)
    return false;
  if (!own_storage(data->buffers[1]) || (data->buffers[0] != nullptr && !own_storage(data->buffers[0])))
    return false;
  return data->type->id() == arrow::Type::DICTIONARY ? on_shared_symbols(*data) : data->dictionary == nullptr;
}

// Makes room for `bytes` in the buffer, by doubling, the bytes added
// zeroed when `zeroed` (validity bits); `moved` set when its storage
// moved. Its size is set when the column is made (finish).
bool make_room(arrow::ResizableBuffer& buffer, int64_t bytes, bool zeroed, bool& moved) {
  const int64_t had = buffer.capacity();
  if (bytes <= had) return true;
  const uint8_t* before = buffer.data();
  if (!buffer.Reserve(std::max<int64_t>(bytes, had * 2)).ok()) return false;
  if (zeroed) std::memset(buffer.mutable_data() + had, 0, static_cast<size_t>(buffer.capacity() - had));
  moved = moved || buffer.data() != before;
  return true;
}

// A validity bitmap for the chunk, every row so far valid, for the first
// missing value appended to it.
bool add_validity(arrow::ArrayData& data) {
  const int64_t rows = data.offset + data.length;
  auto made = arrow::AllocateResizableBuffer(arrow::bit_util::BytesForBits(std::max(rows + 1, kFirstRows)));
  if (!made.ok()) return false;
  std::shared_ptr<arrow::ResizableBuffer> bits = std::move(*made);
  std::memset(bits->mutable_data(), 0, static_cast<size_t>(bits->capacity()));
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, rows, true);
  data.buffers[0] = std::move(bits);
  return true;
}

void copy_value(uint8_t* to, const void* from, int width) {
  // Fixed sizes, so that each copy is a single store.
  switch (width) {
    case 1: std::memcpy(to, from, 1); break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, static_cast<size_t>(width)); break;
  }
}

// Sets a buffer's size within the capacity reserved, where it only moves.
void set_size(const std::shared_ptr<arrow::Buffer>& buffer, int64_t bytes) {
  auto& growable = static_cast<arrow::ResizableBuffer&>(*buffer);
  BRUMO_DCHECK(bytes <= growable.capacity());
  const bool sized = growable.Resize(bytes, /*shrink_to_fit=*/false).ok();
  BRUMO_DCHECK(sized);
  static_cast<void>(sized);
}

}  // namespace

InPlaceAppend::InPlaceAppend(Series& series)
    : series_(series), state_(series.state_.load(std::memory_order_relaxed)) {
  static_assert(Series::kMarksShift >= kWidthShift + 4 && (Series::kUnsettled | Series::kRemake) < (1u << kWidthShift));
}

const arrow::DataType* InPlaceAppend::type() const {
  return series_.data_ ? series_.data_->type().get() : nullptr;
}

bool InPlaceAppend::open() {
  const std::shared_ptr<arrow::ChunkedArray>& column = series_.data_;
  if (!column) return false;
  if ((state_ & Series::kAppended) != 0) {
    // Appended to before and not read since: what was found then still
    // holds, as reading or sharing the data goes through data(), which
    // makes the column first.
    width_ = static_cast<int>((state_ & kWidthMask) >> kWidthShift);
    data_ = column->chunks().back()->data().get();
    return true;
  }
  const int width = stored_width(*column->type());
  if (width == 0 || !sole_owner(column)) return false;
  width_ = width;
  if (last_chunk_writable(*column))
    data_ = column->chunks().back()->data().get();
  else if (!start_own_chunk())
    return false;
  state_ = (state_ & ~kWidthMask) | (static_cast<uint64_t>(width) << kWidthShift);
  // The order known of the old values says nothing of the new one; a mark
  // is dropped only if one may have been set since the last drop.
  const uint64_t marks = sorted_marks_set();
  if (marks != (state_ >> Series::kMarksShift)) {
    forget_sorted_mark(*column);
    state_ = (state_ & ((uint64_t{1} << Series::kMarksShift) - 1)) | (marks << Series::kMarksShift);
  }
  return true;
}

// The column is the series' own but its last chunk is not (shared with
// another column, a block of a table's tail, a literal's storage): the
// appends go into a chunk of their own after it.
bool InPlaceAppend::start_own_chunk() {
  arrow::ChunkedArray& column = *series_.data_;
  const std::shared_ptr<arrow::DataType>& type = column.type();
  std::shared_ptr<arrow::ArrayData> dictionary;
  if (type->id() == arrow::Type::DICTIONARY) {
    // Codes agree with the chunks before only when all are on the set.
    for (const auto& chunk : column.chunks())
      if (!on_shared_symbols(*chunk->data())) return false;
    dictionary = shared_symbol_categories().snapshot()->data();
  }
  auto values = arrow::AllocateResizableBuffer(kFirstRows * width_);
  if (!values.ok()) return false;
  auto data = arrow::ArrayData::Make(type, 0, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(*values))}, 0, 0);
  data->dictionary = std::move(dictionary);
  data_ = data.get();
  // The column's chunks are its own: the column is made over them again
  // by the next read.
  const_cast<arrow::ArrayVector&>(column.chunks()).push_back(arrow::MakeArray(std::move(data)));
  remake();
  return true;
}

bool InPlaceAppend::make_room_for(int64_t rows, bool missing) {
  arrow::ArrayData& data = *data_;
  const int64_t end = data.offset + data.length + rows;
  if (missing && data.buffers[0] == nullptr) {
    if (!add_validity(data)) return false;
    remake();
  }
  bool moved = false;
  const bool room =
      make_room(static_cast<arrow::ResizableBuffer&>(*data.buffers[1]), end * width_, false, moved) &&
      (data.buffers[0] == nullptr || make_room(static_cast<arrow::ResizableBuffer&>(*data.buffers[0]),
                                               arrow::bit_util::BytesForBits(end), true, moved));
  // Storage that moved is noted even when the room is not there: the
  // chunk's array keeps pointers to it.
  if (moved) remake();
  return room;
}

bool InPlaceAppend::write(const void* value, bool valid) {
  arrow::ArrayData& data = *data_;
  const int64_t row = data.offset + data.length;
  // Mostly the room is there already: a loop's pass costs two compares.
  const bool room = valid && (row + 1) * width_ <= data.buffers[1]->capacity() &&
                    (data.buffers[0] == nullptr ||
                     arrow::bit_util::BytesForBits(row + 1) <= data.buffers[0]->capacity());
  if (!room && !make_room_for(1, !valid)) return close(false);
  uint8_t* slot = data.buffers[1]->mutable_data() + row * width_;
  if (valid)
    copy_value(slot, value, width_);
  else
    std::memset(slot, 0, static_cast<size_t>(width_));
  if (data.buffers[0] != nullptr) arrow::bit_util::SetBitTo(data.buffers[0]->mutable_data(), row, valid);
  data.length += 1;
  // A count not yet made stays unmade (the bitmap counts); a made one
  // counts the new value.
  if (const int64_t missing = data.null_count.load(); !valid && missing >= 0) data.null_count.store(missing + 1);
  state_ |= Series::kAppended;
  return close(true);
}

bool InPlaceAppend::write_rows(const arrow::ChunkedArray& rows) {
  // Room for all of them first: a failure leaves the series as it was.
  const int64_t added_missing = rows.null_count();
  if (!make_room_for(rows.length(), added_missing != 0)) return close(false);
  arrow::ArrayData& data = *data_;
  for (const auto& chunk : rows.chunks()) {
    const arrow::ArrayData& from = *chunk->data();
    const int64_t row = data.offset + data.length;
    std::memcpy(data.buffers[1]->mutable_data() + row * width_, from.buffers[1]->data() + from.offset * width_,
                static_cast<size_t>(from.length * width_));
    if (data.buffers[0] != nullptr) {
      uint8_t* bits = data.buffers[0]->mutable_data();
      if (from.buffers[0] != nullptr)
        arrow::internal::CopyBitmap(from.buffers[0]->data(), from.offset, from.length, bits, row);
      else
        arrow::bit_util::SetBitsTo(bits, row, from.length, true);
    }
    data.length += from.length;
  }
  if (const int64_t missing = data.null_count.load(); added_missing != 0 && missing >= 0)
    data.null_count.store(missing + added_missing);
  if (rows.length() != 0) state_ |= Series::kAppended;
  return close(true);
}

void InPlaceAppend::take_dictionary(std::shared_ptr<arrow::ArrayData> dictionary) {
  data_->dictionary = std::move(dictionary);
  remake();
}

bool InPlaceAppend::close(bool done) {
  series_.state_.store(state_, std::memory_order_relaxed);
  return done;
}

void InPlaceAppend::remake() { state_ |= Series::kRemake | Series::kAppended; }

void InPlaceAppend::finish(arrow::ChunkedArray& column, uint64_t state) {
  std::shared_ptr<arrow::DataType> type = column.type();
  arrow::ArrayVector chunks = std::move(const_cast<arrow::ArrayVector&>(column.chunks()));
  const std::shared_ptr<arrow::ArrayData>& last = chunks.back()->data();
  const int64_t rows = last->offset + last->length;
  set_size(last->buffers[1], rows * static_cast<int64_t>((state & kWidthMask) >> kWidthShift));
  if (last->buffers[0] != nullptr) set_size(last->buffers[0], arrow::bit_util::BytesForBits(rows));
  // An array keeps pointers to its buffers and dictionary: it is made anew
  // when they changed.
  if ((state & Series::kRemake) != 0) chunks.back() = arrow::MakeArray(last);
  // The column's length and null count are counted anew.
  column = arrow::ChunkedArray(std::move(chunks), std::move(type));
}

bool append_fixed_width_in_place(Series& series, const arrow::DataType& value_type, const void* value) {
  InPlaceAppend append(series);
  const arrow::DataType* type = append.type();
  if (type == nullptr || (type != &value_type && !type->Equals(value_type))) return false;
  return append.open() && append.write(value, true);
}

bool append_missing_in_place(Series& series, bool (*takes_missing)(const arrow::DataType& type)) {
  InPlaceAppend append(series);
  const arrow::DataType* type = append.type();
  return type != nullptr && takes_missing(*type) && append.open() && append.write(nullptr, false);
}

bool append_symbol_in_place(Series& series, std::string_view text) {
  InPlaceAppend append(series);
  const arrow::DataType* type = append.type();
  if (type == nullptr || type->id() != arrow::Type::DICTIONARY || !append.open()) return false;
  SymbolCategories& symbols = shared_symbol_categories();
  auto code = symbols.intern(text);
  if (!code.ok()) return append.close(false);
  // Snapshots of the set extend one another: a later one serves the rows
  // before as well as the new code.
  if (*code >= append.data().dictionary->length) append.take_dictionary(symbols.snapshot()->data());
  const int32_t value = *code;
  return append.write(&value, true);
}

bool append_series_in_place(Series& series, const Series& more) {
  if (&series == &more) return false;
  // Read first: a read makes a column over appends still waiting.
  const std::shared_ptr<arrow::ChunkedArray>& rows = more.data();
  InPlaceAppend append(series);
  const arrow::DataType* type = append.type();
  if (type == nullptr || type->id() == arrow::Type::DICTIONARY || !rows || !type->Equals(*rows->type())) return false;
  // more cannot share the storage written to: open() takes only storage
  // the series holds alone.
  return append.open() && append.write_rows(*rows);
}

}  // namespace brumo::frame
