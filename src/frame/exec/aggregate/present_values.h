// The values of one contiguous Arrow array of C type T, read by row with
// their presence.
#pragma once

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <cstdint>

namespace brumo::frame {

template <typename T>
struct PresentValues {
  const T* values;
  const uint8_t* validity;  // null when every value is present
  int64_t offset;

  explicit PresentValues(const arrow::Array& a)
      : values(a.data()->GetValues<T>(1)),
        validity(a.null_count() > 0 ? a.null_bitmap_data() : nullptr),
        offset(a.offset()) {}

  bool present(int64_t r) const { return validity == nullptr || arrow::bit_util::GetBit(validity, offset + r); }

  // The value of row r into v when present.
  bool read(int64_t r, T& v) const {
    if (!present(r)) return false;
    v = values[r];
    return true;
  }
};

}  // namespace brumo::frame
