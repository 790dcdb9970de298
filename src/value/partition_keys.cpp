/*
 * Turns an Arrow column into one flat vector of 32-bit keys, or a refusal in its place. The
 * column's type id picks the array class; one loop then walks the chunks in order, so key i
 * belongs to row i, and partition_key checks the range.
 */
#include "value/partition_keys.h"

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>

namespace brumo {
namespace {

template <typename ArrayType>
std::variant<std::vector<int32_t>, PartitionKeyRefusal> keys_of(const arrow::ChunkedArray& column) {
  std::vector<int32_t> keys;
  keys.reserve(static_cast<size_t>(column.length()));
  for (const auto& chunk : column.chunks()) {
    // Unchecked cast: ArrayType must match the column's type id, which the switch in
    // column_partition_keys ensures.
    const auto& typed = static_cast<const ArrayType&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      if (typed.IsNull(i)) {
        keys.push_back(kNullPartitionKey);
        continue;
      }
      // Only 64-bit elements can be refused here; the 32-bit types come back unchanged.
      const auto key = partition_key(static_cast<int64_t>(typed.Value(i)));
      if (!key) return PartitionKeyRefusal{static_cast<int64_t>(typed.Value(i))};
      keys.push_back(*key);
    }
  }
  return keys;
}

}  // namespace

std::optional<int32_t> partition_key(int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::variant<std::vector<int32_t>, PartitionKeyRefusal> column_partition_keys(const arrow::ChunkedArray& column) {
  switch (column.type()->id()) {
    case arrow::Type::INT32: return keys_of<arrow::Int32Array>(column);
    case arrow::Type::INT64: return keys_of<arrow::Int64Array>(column);
    case arrow::Type::DATE32: return keys_of<arrow::Date32Array>(column);
    default: return PartitionKeyRefusal{};
  }
}

}  // namespace brumo
