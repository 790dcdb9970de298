// A table's rows cut into morsels: runs of kMorselRows rows that the steps
// of a query (conditions, per-row expressions, gathers) handle one per task
// on the engine's pool. A column may lie in chunks that begin anywhere, so
// a morsel of one column is read as the pieces of it each chunk holds.
#pragma once

#include <arrow/array/data.h>
#include <arrow/chunked_array.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brumo::frame {

// Large enough that a task outweighs handing it out, small enough to
// spread a column over every thread; a multiple of 8, so that a morsel's
// bits start on a byte of their own.
inline constexpr int64_t kMorselRows = int64_t{1} << 16;

inline size_t morsel_count(int64_t height) { return static_cast<size_t>((height + kMorselRows - 1) / kMorselRows); }
inline int64_t morsel_begin(size_t m) { return static_cast<int64_t>(m) * kMorselRows; }
inline int64_t morsel_length(int64_t height, size_t m) { return std::min(kMorselRows, height - morsel_begin(m)); }

// Rows [begin, begin + length) of a column that one chunk holds: the chunk,
// where they start in it (before the chunk's own offset) and where they
// start among the rows asked for.
struct ColumnPiece {
  const arrow::ArrayData* data = nullptr;
  size_t chunk = 0;  // among the column's chunks that hold rows
  int64_t at = 0;
  uint32_t begin = 0;
  uint32_t length = 0;
};

class PiecedColumn {
 public:
  explicit PiecedColumn(const arrow::ChunkedArray& column) {
    int64_t start = 0;
    for (const auto& chunk : column.chunks()) {
      if (chunk->length() == 0) continue;
      chunks_.push_back(chunk->data().get());
      starts_.push_back(start);
      start += chunk->length();
    }
    starts_.push_back(start);
  }

  // Calls visit(piece) for the pieces of rows [begin, end), in order; at
  // most 2^32 rows at a time.
  template <typename Visit>
  void for_each_piece(int64_t begin, int64_t end, Visit&& visit) const {
    if (begin >= end || chunks_.empty()) return;
    auto at = std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin() - 1;
    for (size_t c = static_cast<size_t>(at); c < chunks_.size() && starts_[c] < end; ++c) {
      const int64_t from = std::max(begin, starts_[c]);
      const int64_t to = std::min(end, starts_[c + 1]);
      visit(ColumnPiece{chunks_[c], c, from - starts_[c], static_cast<uint32_t>(from - begin),
                        static_cast<uint32_t>(to - from)});
    }
  }

  const std::vector<const arrow::ArrayData*>& chunks() const { return chunks_; }

 private:
  std::vector<const arrow::ArrayData*> chunks_;
  std::vector<int64_t> starts_;
};

}  // namespace brumo::frame
