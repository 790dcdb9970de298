#include "frame/kernels/cyclic_repeat.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/byte_size.h>

#include <algorithm>
#include <cstring>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/column/series.h"

namespace brumo::frame {
namespace {

using BufferPtr = std::shared_ptr<arrow::Buffer>;

Result<std::shared_ptr<arrow::ResizableBuffer>> allocate(int64_t bytes) {
  BRUMO_TRY(check_result_bytes(static_cast<uint64_t>(bytes)));
  auto buffer = arrow::AllocateResizableBuffer(bytes);
  if (!buffer.ok()) return not_enough_memory();
  return std::shared_ptr<arrow::ResizableBuffer>(std::move(*buffer));
}

// out[filled, total) repeats out[0, filled): the filled part doubles with
// each copy. `filled` is a whole number of periods.
void double_bytes(uint8_t* out, int64_t filled, int64_t total) {
  while (filled < total) {
    const int64_t n = std::min(filled, total - filled);
    std::memcpy(out + filled, out, static_cast<size_t>(n));
    filled += n;
  }
}

// A bitmap of `count` bits that repeats bits [offset, offset + length) of
// src from bit offset + start on. Eight periods are written bit by bit, so
// that the period is whole bytes; the rest is doubled bytewise.
Result<BufferPtr> repeat_bits(const uint8_t* src, int64_t offset, int64_t length, int64_t start, int64_t count) {
  const int64_t bytes = arrow::bit_util::BytesForBits(count);
  BRUMO_ASSIGN_OR_RETURN(auto buffer, allocate(bytes));
  uint8_t* out = buffer->mutable_data();
  std::memset(out, 0, static_cast<size_t>(bytes));
  const int64_t first = std::min(count, 8 * length);
  int64_t at = start;
  for (int64_t i = 0; i < first; ++i) {
    if (arrow::bit_util::GetBit(src, offset + at)) arrow::bit_util::SetBit(out, i);
    at = at + 1 == length ? 0 : at + 1;
  }
  if (count > first) {
    // Bits past count in the last byte may repeat the period; Arrow ignores
    // them.
    double_bytes(out, first / 8, bytes);
  }
  return BufferPtr(std::move(buffer));
}

Result<BufferPtr> repeat_validity(const arrow::ArrayData& a, int64_t start, int64_t count) {
  if (a.GetNullCount() == 0 || a.buffers.empty() || a.buffers[0] == nullptr) return BufferPtr();
  return repeat_bits(a.buffers[0]->data(), a.offset, a.length, start, count);
}

Result<BufferPtr> repeat_fixed(const arrow::ArrayData& a, int width, int64_t start, int64_t count) {
  const int64_t length = a.length;
  BRUMO_ASSIGN_OR_RETURN(auto buffer, allocate(count * width));
  uint8_t* out = buffer->mutable_data();
  const uint8_t* src = a.buffers[1]->data() + a.offset * width;
  const int64_t first = std::min(count, length);
  const int64_t head = std::min(first, length - start);
  std::memcpy(out, src + start * width, static_cast<size_t>(head * width));
  std::memcpy(out + head * width, src, static_cast<size_t>((first - head) * width));
  double_bytes(out, first * width, count * width);
  return BufferPtr(std::move(buffer));
}

// Texts and bytes: offsets rebuilt in one pass (each later period is the
// first shifted by the bytes of a period), the bytes doubled. None when the
// result's bytes outgrow the layout's offsets.
template <typename Offset>
Result<std::shared_ptr<arrow::ArrayData>> repeat_binary(const arrow::ArrayData& a, int64_t start, int64_t count,
                                                        BufferPtr validity) {
  const int64_t length = a.length;
  const Offset* src_offsets = a.GetValues<Offset>(1);
  const uint8_t* src_bytes = a.buffers[2] == nullptr ? nullptr : a.buffers[2]->data();
  const auto item_bytes = [&](int64_t i) { return static_cast<int64_t>(src_offsets[i + 1] - src_offsets[i]); };
  const int64_t period = static_cast<int64_t>(src_offsets[length] - src_offsets[0]);
  const int64_t first = std::min(count, length);
  // Bytes of the first `first` items of the rotated period.
  int64_t first_bytes = 0;
  for (int64_t i = 0, at = start; i < first; ++i, at = at + 1 == length ? 0 : at + 1) first_bytes += item_bytes(at);
  const int64_t whole = count / length, rest = count % length;
  int64_t rest_bytes = 0;
  for (int64_t i = 0, at = start; i < rest; ++i, at = at + 1 == length ? 0 : at + 1) rest_bytes += item_bytes(at);
  int64_t total = 0;
  if (__builtin_mul_overflow(whole, period, &total) || __builtin_add_overflow(total, rest_bytes, &total) ||
      total > std::numeric_limits<Offset>::max())
    return std::shared_ptr<arrow::ArrayData>();

  BRUMO_ASSIGN_OR_RETURN(auto offsets_buffer, allocate((count + 1) * static_cast<int64_t>(sizeof(Offset))));
  BRUMO_ASSIGN_OR_RETURN(auto bytes_buffer, allocate(std::max<int64_t>(total, 1)));
  auto* offsets = reinterpret_cast<Offset*>(offsets_buffer->mutable_data());
  uint8_t* bytes = bytes_buffer->mutable_data();
  offsets[0] = 0;
  for (int64_t i = 0, at = start; i < first; ++i, at = at + 1 == length ? 0 : at + 1) {
    const int64_t n = item_bytes(at);
    if (n > 0) std::memcpy(bytes + offsets[i], src_bytes + src_offsets[at], static_cast<size_t>(n));
    offsets[i + 1] = static_cast<Offset>(offsets[i] + n);
  }
  for (int64_t i = first; i < count; ++i) offsets[i + 1] = static_cast<Offset>(offsets[i + 1 - length] + period);
  if (count > first) double_bytes(bytes, first_bytes, total);
  return arrow::ArrayData::Make(a.type, count, {std::move(validity), std::move(offsets_buffer), std::move(bytes_buffer)},
                                arrow::kUnknownNullCount);
}

// Any other layout (nested values, ...): one rotated period, then the
// filled part doubled by concatenation; every item is copied a bounded
// number of times and the result is one array.
Result<std::shared_ptr<arrow::Array>> repeat_by_doubling(const std::shared_ptr<arrow::Array>& a, int64_t start,
                                                         int64_t count) {
  const int64_t length = a->length();
  std::shared_ptr<arrow::Array> filled = a;
  if (start > 0) {
    FRAME_ASSIGN_OR_RETURN(filled, arrow::Concatenate({a->Slice(start), a->Slice(0, start)}));
  }
  if (count <= length) {
    FRAME_ASSIGN_OR_RETURN(auto out, arrow::Concatenate({filled->Slice(0, count)}));
    return out;
  }
  while (filled->length() < count) {
    const int64_t n = std::min(filled->length(), count - filled->length());
    FRAME_ASSIGN_OR_RETURN(filled, arrow::Concatenate({filled, filled->Slice(0, n)}));
  }
  return filled;
}

bool whole_byte_width(const arrow::DataType& type) {
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type);
  return fixed != nullptr && type.id() != arrow::Type::BOOL && fixed->bit_width() > 0 && fixed->bit_width() % 8 == 0;
}

// Bytes of the ranges a chunk uses (a slice counts only its part); codes
// only for a dictionary, whose dictionary copies share.
uint64_t used_bytes(const arrow::ArrayData& a) {
  if (a.type->id() == arrow::Type::DICTIONARY) {
    const auto& dict = static_cast<const arrow::DictionaryType&>(*a.type);
    return static_cast<uint64_t>(a.length) * static_cast<uint64_t>(dict.index_type()->bit_width() / 8 + 1);
  }
  auto referenced = arrow::util::ReferencedBufferSize(a);
  if (referenced.ok()) return static_cast<uint64_t>(*referenced);
  return static_cast<uint64_t>(arrow::util::TotalBufferSize(a));
}

}  // namespace

uint64_t bytes_per_item(const arrow::ChunkedArray& data) {
  uint64_t bytes = 0;
  for (const auto& chunk : data.chunks()) bytes += used_bytes(*chunk->data());
  const auto items = static_cast<uint64_t>(std::max<int64_t>(data.length(), 1));
  return std::max<uint64_t>(1, (bytes + items - 1) / items);
}

Result<std::shared_ptr<arrow::Array>> cyclic_repeat(const std::shared_ptr<arrow::ChunkedArray>& data, int64_t start,
                                                    int64_t count) {
  if (count == 0) return to_result(arrow::MakeEmptyArray(data->type()));
  BRUMO_TRY(check_result_items(static_cast<uint64_t>(count), bytes_per_item(*data)));
  BRUMO_ASSIGN_OR_RETURN(auto whole, Series(std::string(), data).combined());
  const auto& a = *whole->data();
  const auto& type = *a.type;
  try {
    if (type.id() == arrow::Type::NA) return to_result(arrow::MakeArrayOfNull(a.type, count));
    if (type.id() == arrow::Type::BOOL) {
      BRUMO_ASSIGN_OR_RETURN(auto validity, repeat_validity(a, start, count));
      BRUMO_ASSIGN_OR_RETURN(auto values, repeat_bits(a.buffers[1]->data(), a.offset, a.length, start, count));
      return arrow::MakeArray(arrow::ArrayData::Make(a.type, count, {std::move(validity), std::move(values)},
                                                     arrow::kUnknownNullCount));
    }
    if (whole_byte_width(type)) {
      // Dictionary codes repeat like any fixed-width values; the dictionary
      // is shared.
      const int width = static_cast<const arrow::FixedWidthType&>(type).bit_width() / 8;
      BRUMO_ASSIGN_OR_RETURN(auto validity, repeat_validity(a, start, count));
      BRUMO_ASSIGN_OR_RETURN(auto values, repeat_fixed(a, width, start, count));
      auto out = arrow::ArrayData::Make(a.type, count, {std::move(validity), std::move(values)},
                                        arrow::kUnknownNullCount);
      out->dictionary = a.dictionary;
      return arrow::MakeArray(out);
    }
    if (type.id() == arrow::Type::STRING_VIEW || type.id() == arrow::Type::BINARY_VIEW) {
      // A view names its bytes by buffer and offset (or holds them), so the
      // views repeat as they are over the same shared byte buffers.
      BRUMO_ASSIGN_OR_RETURN(auto validity, repeat_validity(a, start, count));
      BRUMO_ASSIGN_OR_RETURN(auto views, repeat_fixed(a, sizeof(arrow::BinaryViewType::c_type), start, count));
      std::vector<BufferPtr> buffers{std::move(validity), std::move(views)};
      buffers.insert(buffers.end(), a.buffers.begin() + 2, a.buffers.end());
      return arrow::MakeArray(arrow::ArrayData::Make(a.type, count, std::move(buffers), arrow::kUnknownNullCount));
    }
    std::shared_ptr<arrow::ArrayData> out;
    if (type.id() == arrow::Type::STRING || type.id() == arrow::Type::BINARY) {
      BRUMO_ASSIGN_OR_RETURN(auto validity, repeat_validity(a, start, count));
      BRUMO_ASSIGN_OR_RETURN(out, repeat_binary<int32_t>(a, start, count, std::move(validity)));
    } else if (type.id() == arrow::Type::LARGE_STRING || type.id() == arrow::Type::LARGE_BINARY) {
      BRUMO_ASSIGN_OR_RETURN(auto validity, repeat_validity(a, start, count));
      BRUMO_ASSIGN_OR_RETURN(out, repeat_binary<int64_t>(a, start, count, std::move(validity)));
    }
    if (out != nullptr) return arrow::MakeArray(out);
    return repeat_by_doubling(whole, start, count);
  } catch (const std::bad_alloc&) {
    return not_enough_memory();
  }
}

}  // namespace brumo::frame
