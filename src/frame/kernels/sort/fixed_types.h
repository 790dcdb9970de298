// The element types the sort kernels read as fixed-width values, and the
// one dispatch from an Arrow type to the C type of its stored values.
#pragma once

#include <arrow/api.h>

#include <cstdint>

namespace brumo::frame::sorting {

template <class C>
struct Stored {
  using type = C;
};

// Calls f(Stored<C>{}) with the C type a fixed-width column stores (bool
// for bit-packed booleans) and returns true; false for any other type.
template <class F>
bool visit_fixed(const arrow::DataType& type, F&& f) {
  switch (type.id()) {
    case arrow::Type::BOOL: f(Stored<bool>{}); return true;
    case arrow::Type::INT8: f(Stored<int8_t>{}); return true;
    case arrow::Type::INT16: f(Stored<int16_t>{}); return true;
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: f(Stored<int32_t>{}); return true;
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: f(Stored<int64_t>{}); return true;
    case arrow::Type::UINT8: f(Stored<uint8_t>{}); return true;
    case arrow::Type::UINT16: f(Stored<uint16_t>{}); return true;
    case arrow::Type::UINT32: f(Stored<uint32_t>{}); return true;
    case arrow::Type::UINT64: f(Stored<uint64_t>{}); return true;
    case arrow::Type::FLOAT: f(Stored<float>{}); return true;
    case arrow::Type::DOUBLE: f(Stored<double>{}); return true;
    default: return false;
  }
}

inline bool fixed_type(const arrow::DataType& type) {
  return visit_fixed(type, [](auto) {});
}

// The stored values of a chunk of C (not for booleans).
template <class C>
const C* stored_values(const arrow::Array& chunk) {
  return reinterpret_cast<const C*>(chunk.data()->buffers[1]->data()) + chunk.offset();
}

}  // namespace brumo::frame::sorting
