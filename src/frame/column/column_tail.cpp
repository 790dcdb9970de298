#include "frame/column/column_tail.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <atomic>
#include <cstring>

#include "frame/column/arrow_status.h"
#include "frame/column/type_equal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// The first block of a column and the largest: a column grown for long
// goes on in blocks of this many rows.
constexpr int64_t kFirstTailRows = 64;
constexpr int64_t kLargestTailRows = int64_t{1} << 20;

// The values of a block, with the validity bits of as many rows beside
// them; the rows claimed so far are the only ones any array looks at.
class TailBlock final : public arrow::MutableBuffer {
 public:
  TailBlock(std::shared_ptr<arrow::Buffer> values, std::shared_ptr<arrow::Buffer> validity, int64_t capacity)
      : arrow::MutableBuffer(values->mutable_data(), values->size()),
        values_(std::move(values)),
        validity_(std::move(validity)),
        capacity_(capacity) {}

  // Claims the `rows` rows after the first `from`: only the chunk that
  // ends where the claims end may, and only while there is room.
  bool claim(int64_t from, int64_t rows) {
    if (from + rows > capacity_) return false;
    return claimed_.compare_exchange_strong(from, from + rows);
  }
  void claimed_first(int64_t rows) { claimed_.store(rows); }

  const std::shared_ptr<arrow::Buffer>& validity() const { return validity_; }

 private:
  std::shared_ptr<arrow::Buffer> values_;
  std::shared_ptr<arrow::Buffer> validity_;
  const int64_t capacity_;
  std::atomic<int64_t> claimed_{0};
};

// The bytes per value a block stores for the type, 0 for a type it does
// not hold: bit-packed booleans, nested and variable-width types, and
// dictionaries other than the shared symbols'.
int value_width(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) {
    if (!is_symbol_type(type)) return 0;
    return value_width(*static_cast<const arrow::DictionaryType&>(type).index_type());
  }
  if (!arrow::is_fixed_width(type.id()) || type.id() == arrow::Type::BOOL ||
      type.id() == arrow::Type::FIXED_SIZE_BINARY || type.id() == arrow::Type::EXTENSION || type.num_fields() != 0)
    return 0;
  const int bits = type.bit_width();
  return bits > 0 && bits % 8 == 0 ? bits / 8 : 0;
}

// Whether the array's storage is one a block can take rows from: values
// (and validity) buffers only, and symbols on the shared set.
bool plain_layout(const arrow::ArrayData& data) {
  if (data.buffers.size() != 2 || data.buffers[1] == nullptr || !data.child_data.empty()) return false;
  if (data.type->id() != arrow::Type::DICTIONARY) return data.dictionary == nullptr;
  return data.dictionary != nullptr && shared_symbol_categories().owns_dictionary(*data.dictionary);
}

// Writes the rows' values and validity bits into the block after the
// first `at` rows.
void write_rows(TailBlock& block, int64_t at, const arrow::ArrayData& rows, int width) {
  const int64_t n = rows.length;
  std::memcpy(block.mutable_data() + at * width, rows.buffers[1]->data() + rows.offset * width,
              static_cast<size_t>(n * width));
  uint8_t* bits = block.validity()->mutable_data();
  if (rows.buffers[0] != nullptr && rows.GetNullCount() > 0)
    arrow::internal::CopyBitmap(rows.buffers[0]->data(), rows.offset, n, bits, at);
  else
    arrow::bit_util::SetBitsTo(bits, at, n, true);
}

std::shared_ptr<arrow::Array> chunk_over(const std::shared_ptr<arrow::Buffer>& block, const TailBlock& tail,
                                         const std::shared_ptr<arrow::DataType>& type, int64_t length,
                                         int64_t null_count, std::shared_ptr<arrow::ArrayData> dictionary) {
  auto data = arrow::ArrayData::Make(type, length, {null_count > 0 ? tail.validity() : nullptr, block}, null_count, 0);
  data->dictionary = std::move(dictionary);
  return arrow::MakeArray(std::move(data));
}

}  // namespace

std::shared_ptr<arrow::Array> grow_tail(const arrow::Array& last, const arrow::Array& rows) {
  const auto& have = *last.data();
  const auto& more = *rows.data();
  const int width = value_width(*have.type);
  if (width == 0 || have.offset != 0 || !plain_layout(have) || !plain_layout(more) || !types_equal(*have.type, *more.type))
    return nullptr;
  auto* tail = dynamic_cast<TailBlock*>(have.buffers[1].get());
  if (tail == nullptr || !tail->claim(have.length, more.length)) return nullptr;
  write_rows(*tail, have.length, more, width);
  // Symbol snapshots extend one another: the longer one serves both.
  auto dictionary = have.dictionary;
  if (dictionary && more.dictionary->length > dictionary->length) dictionary = more.dictionary;
  return chunk_over(have.buffers[1], *tail, have.type, have.length + more.length,
                    last.null_count() + rows.null_count(), std::move(dictionary));
}

Result<std::shared_ptr<arrow::Array>> start_tail(const arrow::Array* last, const arrow::Array& rows) {
  const auto& more = *rows.data();
  const int width = value_width(*more.type);
  if (width == 0 || !plain_layout(more)) return std::shared_ptr<arrow::Array>();
  int64_t capacity = kFirstTailRows;
  if (last != nullptr && last->data()->buffers.size() == 2 &&
      dynamic_cast<const TailBlock*>(last->data()->buffers[1].get()) != nullptr)
    capacity = std::min(2 * last->length(), kLargestTailRows);
  capacity = std::max(capacity, more.length);
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(capacity * width));
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                         arrow::AllocateBuffer(arrow::bit_util::BytesForBits(capacity)));
  // Zeroed, as the bytes after the last row go out as padding when the
  // column is written to a stream.
  std::memset(values->mutable_data(), 0, static_cast<size_t>(values->size()));
  std::memset(validity->mutable_data(), 0, static_cast<size_t>(validity->size()));
  auto tail = std::make_shared<TailBlock>(std::move(values), std::move(validity), capacity);
  write_rows(*tail, 0, more, width);
  tail->claimed_first(more.length);
  return chunk_over(tail, *tail, more.type, more.length, rows.null_count(), more.dictionary);
}

}  // namespace brumo::frame
