// Folding a column's rows into one cell per group. Folds whose result is
// the same in any split of the rows (integer sums, counts, extremes, last
// rows) run on every thread: each folds a run of rows into cells of its
// own, and the runs merge in row order. Sums of floats keep one pass in row
// order, so they stay bit for bit what they were; dealing each group's rows
// to a thread of its own was measured slower than that one pass, as it
// moves every row through memory twice more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "frame/column/parallel.h"

namespace brumo::frame {

// Calls fold(ids[r], value) for every row r whose read(r, value) is true,
// in row order on the calling thread.
template <typename P, typename Read, typename Fold>
void fold_in_row_order(const uint32_t* ids, int64_t rows, Read&& read, Fold&& fold) {
  P v{};
  for (int64_t r = 0; r < rows; ++r)
    if (read(r, v)) fold(ids[r], v);
}

// How many runs of rows to fold into cells of their own and merge: more
// than one only while all runs' cells together stay within the bytes of
// the rows' group ids.
inline size_t row_pieces(int64_t rows, size_t groups, size_t cell_bytes) {
  constexpr int64_t kPieceRows = int64_t{1} << 18;
  size_t pieces = std::min<size_t>(parallel_width(), static_cast<size_t>(rows / kPieceRows));
  while (pieces > 1 && groups * cell_bytes * pieces > static_cast<size_t>(rows) * sizeof(uint32_t)) --pieces;
  return std::max<size_t>(pieces, 1);
}

// The least and greatest group id of each of `pieces` runs of rows.
inline std::vector<std::pair<uint32_t, uint32_t>> id_bounds(const uint32_t* ids, int64_t rows, size_t pieces) {
  std::vector<std::pair<uint32_t, uint32_t>> bounds(pieces);
  parallel_for(pieces, [&](size_t k) {
    const int64_t begin = static_cast<int64_t>(static_cast<__int128>(rows) * k / pieces);
    const int64_t end = static_cast<int64_t>(static_cast<__int128>(rows) * (k + 1) / pieces);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int64_t r = begin; r < end; ++r) {
      lo = std::min(lo, ids[r]);
      hi = std::max(hi, ids[r]);
    }
    bounds[k] = {lo, hi};
    return true;
  });
  return bounds;
}

// Runs of rows whose groups lie close together (rows clustered by their
// key, as a fact table by its order): the least and greatest id of each of
// a run per thread, when folding each run into cells for just the ids it
// holds takes few cells beyond one per group (what the result takes
// anyway), past what the rows' group ids take; else nothing. Nothing as
// well while a copy of all cells per run fits (row_pieces).
inline std::vector<std::pair<uint32_t, uint32_t>> clustered_runs(const uint32_t* ids, int64_t rows, size_t groups,
                                                                 size_t cell_bytes) {
  constexpr int64_t kPieceRows = int64_t{1} << 18;
  const size_t most = std::min<size_t>(parallel_width(), static_cast<size_t>(std::max<int64_t>(rows / kPieceRows, 1)));
  if (most <= 1 || row_pieces(rows, groups, cell_bytes) >= most) return {};
  auto bounds = id_bounds(ids, rows, most);
  size_t span = 0;
  for (const auto& [lo, hi] : bounds) span += lo <= hi ? size_t{hi} - lo + 1 : 0;
  if ((span - std::min(span, groups)) * cell_bytes > static_cast<size_t>(rows) * sizeof(uint32_t)) return {};
  return bounds;
}

// Cells of a fold whose result is the same in any split of the rows (a
// Cell has add(value), and merge(cell) that folds a later run's cell into
// an earlier one's, and a default cell that merges as no rows), one per
// group. A run of rows whose groups lie close together (rows clustered by
// their key, as a fact table by its order) folds into cells for just the
// ids it holds, so many groups still fold on every thread.
template <typename Cell, typename P, typename Read>
std::vector<Cell> fold_any_order(const uint32_t* ids, int64_t rows, size_t groups, Read&& read) {
  if (const auto bounds = clustered_runs(ids, rows, groups, sizeof(Cell)); !bounds.empty()) {
    const size_t most = bounds.size();
    std::vector<std::vector<Cell>> parts(most);
    parallel_for(most, [&](size_t k) {
      const auto [lo, hi] = bounds[k];
      if (lo > hi) return true;
      parts[k].resize(size_t{hi} - lo + 1);
      const int64_t begin = static_cast<int64_t>(static_cast<__int128>(rows) * k / most);
      const int64_t end = static_cast<int64_t>(static_cast<__int128>(rows) * (k + 1) / most);
      Cell* cells = parts[k].data() - lo;
      P v{};
      for (int64_t r = begin; r < end; ++r)
        if (read(r, v)) cells[ids[r]].add(v);
      return true;
    });
    std::vector<Cell> out(groups);
    parallel_ranges(groups, 1 << 14, [&](size_t b, size_t e) {
      for (size_t k = 0; k < most; ++k) {
        const auto [lo, hi] = bounds[k];
        const size_t from = std::max<size_t>(b, lo), to = std::min<size_t>(e, size_t{hi} + 1);
        for (size_t c = from; c < to; ++c) out[c].merge(parts[k][c - lo]);
      }
    });
    return out;
  }
  const size_t pieces = row_pieces(rows, groups, sizeof(Cell));
  std::vector<std::vector<Cell>> parts(pieces);
  parallel_for(pieces, [&](size_t k) {
    parts[k].resize(groups);
    const int64_t begin = static_cast<int64_t>(static_cast<__int128>(rows) * k / pieces);
    const int64_t end = static_cast<int64_t>(static_cast<__int128>(rows) * (k + 1) / pieces);
    std::vector<Cell>& cells = parts[k];
    P v{};
    for (int64_t r = begin; r < end; ++r)
      if (read(r, v)) cells[ids[r]].add(v);
    return true;
  });
  if (pieces > 1) {
    parallel_ranges(groups, 1 << 14, [&](size_t b, size_t e) {
      for (size_t k = 1; k < pieces; ++k)
        for (size_t c = b; c < e; ++c) parts[0][c].merge(parts[k][c]);
    });
  }
  return std::move(parts[0]);
}

}  // namespace brumo::frame
