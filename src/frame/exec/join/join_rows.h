// What the joins share: both sides' keys as ids, the right rows of every
// id, and the gathering of result columns by row numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/parallel.h"
#include "frame/column/series.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/join/join_keys.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// Row numbers of the right side: 32 bits, kNoRow32 for none.
using Rows32 = ScratchVector<uint32_t>;

// Both sides' keys as ids, in `build` the right side's and in `probe` the
// left side's: the side with fewer rows is numbered and the other looked
// up in it (so an id may have no rows on either side); key types the
// join's own numbering does not compare are numbered together through the
// shared group ids.
Result<JoinKeyIds> key_ids(const std::vector<Series>& lk, const std::vector<Series>& rk, int64_t left_height,
                           int64_t right_height);

// Right tables are numbered in 32 bits.
Status check_right_height(int64_t height);

// The right rows of every id, ascending: rows[start[g], start[g + 1]) hold
// id g (rows of kNoKey are left out).
struct RowsById {
  std::vector<int64_t> start;
  Rows32 rows;
  int64_t most = 0;  // the most rows of any one id
};

// A counting sort: pieces of the rows count their ids, then place their
// rows, in parallel; place(position, row) is called for every row placed.
// There are fewer than kNoRow32 rows (check_right_height).
template <typename Place>
RowsById rows_by_id(std::span<const uint32_t> ids, uint32_t count, Place&& place) {
  const size_t n = ids.size();
  // Every piece keeps a count per id: few pieces when the ids are many.
  const size_t pieces = std::clamp<size_t>(std::min(n >> 16, n / (4 * size_t{std::max<uint32_t>(count, 1)})), 1,
                                           parallel_width() * 4);
  const size_t step = (n + pieces - 1) / pieces;
  // Positions fit in 32 bits, as the rows do.
  std::vector<uint32_t> at(pieces * count, 0);
  parallel_for(pieces, [&](size_t p) {
    uint32_t* counts = at.data() + p * count;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i)
      if (ids[i] != kNoKey) ++counts[ids[i]];
    return true;
  });
  RowsById out;
  out.start.resize(static_cast<size_t>(count) + 1);
  int64_t total = 0;
  for (size_t g = 0; g < count; ++g) {
    out.start[g] = total;
    for (size_t p = 0; p < pieces; ++p) {
      const int64_t c = at[p * count + g];
      at[p * count + g] = static_cast<uint32_t>(total);
      total += c;
    }
    out.most = std::max(out.most, total - out.start[g]);
  }
  out.start[count] = total;
  out.rows.resize(static_cast<size_t>(total));
  parallel_for(pieces, [&](size_t p) {
    uint32_t* next = at.data() + p * count;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i)
      if (ids[i] != kNoKey) {
        const auto position = static_cast<size_t>(next[ids[i]]++);
        out.rows[position] = static_cast<uint32_t>(i);
        place(position, i);
      }
    return true;
  });
  return out;
}

inline RowsById rows_by_id(std::span<const uint32_t> ids, uint32_t count) {
  return rows_by_id(ids, count, [](size_t, size_t) {});
}


// The plain column names among key expressions, which the right side
// does not repeat in the result.
std::vector<std::string> plain_names(const std::vector<Expr>& exprs);

// The right columns that reach the result: all but those in `skip`.
std::vector<Series> right_columns(const DataFrame& right, const std::vector<std::string>& skip);

// The result table: the left columns, then the right ones, a right name
// that a left column holds taking the suffix.
Result<DataFrame> joined(std::vector<Series> columns, const std::vector<Series>& right_taken, const DataFrame& left,
                         const std::string& suffix);

// Key columns evaluated on a side, as tall as it.
Result<std::vector<Series>> key_columns(const std::vector<Expr>& exprs, const DataFrame& df);

}  // namespace brumo::frame
