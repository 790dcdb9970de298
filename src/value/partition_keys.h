// Partition keys (signed 32-bit: a date's day count or a year) from a
// column of 32- or 64-bit integers or of dates.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace brumo {

// A null element stands for this key.
inline constexpr int32_t kNullPartitionKey = INT32_MIN;

struct PartitionKeyRefusal {
  // Set when a 64-bit element lies outside the 32-bit range; unset when the
  // column's element type cannot hold keys at all.
  std::optional<int64_t> out_of_range;
};

std::variant<std::vector<int32_t>, PartitionKeyRefusal> column_partition_keys(const arrow::ChunkedArray& column);

// A 64-bit key within the 32-bit range; nothing otherwise, rather than the
// low 32 bits, which would silently pick an unrelated partition.
std::optional<int32_t> partition_key(int64_t value);

}  // namespace brumo
