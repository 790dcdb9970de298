/*
 * Reads a text of items parted by white space into one Arrow array. Each item becomes an optional
 * value of the element type, empty when it does not read, and make_array then lays the list out as
 * a data buffer and a validity bitmap. The number of items therefore fixes the array length,
 * whatever the items hold.
 */
#include "value/literal_vectors.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/number_text.h"
#include "base/whitespace_split.h"

namespace brumo {
namespace {

// Values and a validity flag per element, turned into one Arrow array
// without going through builders (which report failures we cannot have).
template <typename T>
std::shared_ptr<arrow::Array> make_array(const std::shared_ptr<arrow::DataType>& type,
                                         const std::vector<std::optional<T>>& items) {
  const int64_t length = static_cast<int64_t>(items.size());
  std::vector<T> values(items.size());
  // One bit per element, rounded up to whole bytes: 10 items need (10 + 7) / 8 = 2 bytes, and item
  // 9 is bit 1 of byte 1. A set bit means the element is present.
  std::vector<uint8_t> bitmap((items.size() + 7) / 8, 0);
  int64_t nulls = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]) {
      // Null slots keep the zero that the vector was filled with, so the data buffer has no
      // undefined bytes.
      values[i] = *items[i];
      bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      ++nulls;
    }
  }
  // Arrow takes an absent validity buffer to mean that no element is null, which agrees with the
  // count passed below.
  std::shared_ptr<arrow::Buffer> validity = nulls > 0 ? arrow::Buffer::FromVector(std::move(bitmap)) : nullptr;
  // Bytes rather than T for the data buffer: __int128 has no vector
  // specialisation in Arrow's helpers.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  auto data = arrow::ArrayData::Make(type, length, {validity, arrow::Buffer::FromVector(std::move(bytes))}, nulls);
  return arrow::MakeArray(data);
}

template <typename F>
std::optional<F> float_item(std::string_view item) {
  // The infinities have their own spelling, so they are matched before the number reader sees the
  // item.
  if (item == "0w") return std::numeric_limits<F>::infinity();
  if (item == "-0w") return -std::numeric_limits<F>::infinity();
  if constexpr (sizeof(F) == 4) {
    return read_f32_text(item);
  } else {
    return read_f64_text(item);
  }
}

template <typename F>
std::shared_ptr<arrow::Array> read_float_vector(std::string_view text, const std::shared_ptr<arrow::DataType>& type) {
  std::vector<std::optional<F>> items;
  for (std::string_view item : split_whitespace(text)) items.push_back(float_item<F>(item));
  return make_array(type, items);
}

template <typename T>
std::shared_ptr<arrow::Array> read_ints(std::string_view text, const std::shared_ptr<arrow::DataType>& type) {
  std::vector<std::optional<T>> items;
  for (std::string_view item : split_whitespace(text)) items.push_back(read_decimal_int<T>(item));
  return make_array(type, items);
}

// 128-bit integers are held as decimal128(38, 0), which has room for 38
// digits: items beyond that are out of range and read as null, like any
// other item that does not fit its type.
std::shared_ptr<arrow::Array> read_i128s(std::string_view text) {
  // Ends up as 10^38, which still fits: the largest __int128 is about 1.7 * 10^38.
  __int128 limit = 1;
  for (int i = 0; i < 38; ++i) limit *= 10;
  std::vector<std::optional<__int128>> items;
  for (std::string_view item : split_whitespace(text)) {
    auto value = read_decimal_int<__int128>(item);
    // The limit itself is refused on both sides, as 10^38 has 39 digits; the largest value kept is
    // 38 nines.
    if (value && (*value >= limit || *value <= -limit)) value.reset();
    items.push_back(value);
  }
  return make_array(arrow::decimal128(38, 0), items);
}

}  // namespace

std::shared_ptr<arrow::Array> read_f64_vector(std::string_view text) {
  return read_float_vector<double>(text, arrow::float64());
}

std::shared_ptr<arrow::Array> read_f32_vector(std::string_view text) {
  return read_float_vector<float>(text, arrow::float32());
}

std::shared_ptr<arrow::Array> read_int_vector(std::string_view text, IntVectorType type) {
  switch (type) {
    case IntVectorType::I8: return read_ints<int8_t>(text, arrow::int8());
    case IntVectorType::U8: return read_ints<uint8_t>(text, arrow::uint8());
    case IntVectorType::I16: return read_ints<int16_t>(text, arrow::int16());
    case IntVectorType::U16: return read_ints<uint16_t>(text, arrow::uint16());
    case IntVectorType::I32: return read_ints<int32_t>(text, arrow::int32());
    case IntVectorType::U32: return read_ints<uint32_t>(text, arrow::uint32());
    case IntVectorType::I64: return read_ints<int64_t>(text, arrow::int64());
    case IntVectorType::U64: return read_ints<uint64_t>(text, arrow::uint64());
    case IntVectorType::I128: return read_i128s(text);
  }
  // Reached just for a value that is none of the enumerators, which is then read as 64-bit
  // integers.
  return read_ints<int64_t>(text, arrow::int64());
}

}  // namespace brumo
