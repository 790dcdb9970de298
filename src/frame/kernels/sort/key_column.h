// One sort key read out of its column, row by row, for sort_rows: a
// number per row whose unsigned order is the key's order in the key's
// direction (fixed-width values by their row keys, symbols by the rank of
// their text, texts by their first 8 bytes), whether the row is null, and
// for texts the bytes of each row, which decide where prefixes tie.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "frame/exec/scratch.h"
#include "frame/kernels/sort/sort_column.h"

namespace brumo::frame::sorting {

class KeyColumn {
 public:
  // The key read out of column; nothing when its element type has no
  // such key (the caller then sorts some other way).
  static Result<std::optional<KeyColumn>> read(const arrow::ChunkedArray& column, SortOrder order);

  int64_t rows() const { return rows_; }
  int64_t null_count() const { return null_count_; }
  bool nulls_last() const { return order_.nulls_last; }
  // Bits of the keys in use (the keys are below 2^bits).
  int bits() const { return bits_; }
  bool is_text() const { return !texts_.empty(); }

  bool valid(uint32_t row) const { return valid_.empty() || valid_[row] != 0; }
  uint64_t key(uint32_t row) const { return keys_[row]; }

  // Three-way comparison of two valid rows in the key's order.
  int compare_valid(uint32_t a, uint32_t b) const {
    if (keys_[a] != keys_[b]) return keys_[a] < keys_[b] ? -1 : 1;
    if (texts_.empty()) return 0;
    const int c = texts_[a].compare(texts_[b]);
    return order_.descending ? -c : c;
  }

  // Three-way comparison of any two rows, nulls placed as the key asks.
  int compare(uint32_t a, uint32_t b) const {
    const bool va = valid(a), vb = valid(b);
    if (va && vb) return compare_valid(a, b);
    if (va == vb) return 0;
    const int null_side = order_.nulls_last ? 1 : -1;
    return va ? -null_side : null_side;
  }

 private:
  KeyColumn() = default;

  SortOrder order_;
  int64_t rows_ = 0;
  int64_t null_count_ = 0;
  int bits_ = 64;
  ScratchVector<uint64_t> keys_;
  // Empty when the column has no nulls.
  ScratchVector<uint8_t> valid_;
  // Texts only: every row's bytes (empty for nulls).
  ScratchVector<std::string_view> texts_;
};

}  // namespace brumo::frame::sorting
