// Integer-like key columns (integers, dates, times, timestamps, durations)
// read through the integer type they are stored as.
#pragma once

#include <arrow/api.h>

namespace brumo::frame {

// Plain integers of every width that fits a signed 64-bit value.
inline bool is_plain_integer(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::INT8:
    case arrow::Type::UINT8:
    case arrow::Type::INT16:
    case arrow::Type::UINT16:
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::INT64: return true;
    default: return false;
  }
}

inline bool is_int_like(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::DATE32:
    case arrow::Type::TIME32:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return true;
    default: return is_plain_integer(id);
  }
}

// Calls visit(values) with the chunk's values (offset applied) through
// their stored type; false for a chunk that is not integer-like.
template <typename Visit>
bool visit_ints(const arrow::Array& chunk, Visit&& visit) {
  const auto& data = *chunk.data();
  switch (chunk.type_id()) {
    case arrow::Type::INT8: return visit(data.GetValues<int8_t>(1)), true;
    case arrow::Type::UINT8: return visit(data.GetValues<uint8_t>(1)), true;
    case arrow::Type::INT16: return visit(data.GetValues<int16_t>(1)), true;
    case arrow::Type::UINT16: return visit(data.GetValues<uint16_t>(1)), true;
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return visit(data.GetValues<int32_t>(1)), true;
    case arrow::Type::UINT32: return visit(data.GetValues<uint32_t>(1)), true;
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return visit(data.GetValues<int64_t>(1)), true;
    default: return false;
  }
}

}  // namespace brumo::frame
