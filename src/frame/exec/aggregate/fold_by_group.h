// Folding a column's rows into per-group cells on every thread of the pool.
// Two ways, by what the fold allows:
// - rows dealt to owners: each thread owns some groups and folds all of
//   their rows, in row order, so a group's values meet exactly as in one
//   pass over the rows (floating-point sums stay bit for bit the same);
// - rows cut into pieces: each thread folds a run of rows into cells of its
//   own, merged afterwards; only for folds whose merge gives the same
//   answer in any split (integer sums, counts, extremes).
// Cells live at a group's place in an OwnerLayout: the groups of one owner
// side by side, so no two threads write the same cache line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/parallel.h"

namespace brumo::frame {

// Where each group's cell lives: owner g & (owners - 1), slot g >> shift,
// at owner * per_owner + slot. One owner keeps cells in group order.
struct OwnerLayout {
  uint32_t owners = 1;
  uint32_t shift = 0;
  size_t per_owner = 0;

  size_t at(uint32_t group) const {
    return static_cast<size_t>(group & (owners - 1)) * per_owner + (group >> shift);
  }
  size_t cells() const { return static_cast<size_t>(owners) * per_owner; }
};

inline OwnerLayout one_owner(size_t groups) { return OwnerLayout{1, 0, groups}; }

// Rows below which dealing rows out costs more than it saves.
inline constexpr int64_t kOwnerMinRows = int64_t{1} << 17;

// The layout for folding `rows` rows of `groups` groups in row order: one
// owner when the rows are few, the groups fewer than two or the pool has
// one thread; else a power of two of owners up to the pool's width.
inline OwnerLayout owner_layout(int64_t rows, size_t groups) {
  const size_t width = parallel_width();
  if (rows < kOwnerMinRows || groups < 2 || width < 2) return one_owner(groups);
  uint32_t shift = 0;
  while ((size_t{2} << shift) <= width && (size_t{2} << shift) <= groups && shift < 6) ++shift;
  const uint32_t owners = uint32_t{1} << shift;
  return OwnerLayout{owners, shift, (groups + owners - 1) / owners};
}

// Calls fold(cell, value) for every row r whose read(r, value) is true,
// cell being layout.at(ids[r]). Each owner's rows run on one thread in row
// order; with one owner, on the calling thread.
template <typename P, typename Read, typename Fold>
void fold_by_owner(const OwnerLayout& layout, const uint32_t* ids, int64_t rows, Read&& read, Fold&& fold) {
  if (layout.owners == 1) {
    P v{};
    for (int64_t r = 0; r < rows; ++r)
      if (read(r, v)) fold(static_cast<size_t>(ids[r]), v);
    return;
  }
  const size_t owners = layout.owners;
  const uint32_t mask = layout.owners - 1;
  constexpr int64_t kMorsel = int64_t{1} << 15;
  // Rows are dealt a window at a time, which bounds the copy's memory.
  const int64_t window = std::min<int64_t>(rows, kMorsel * static_cast<int64_t>(owners) * 4);
  const size_t most_morsels = static_cast<size_t>((window + kMorsel - 1) / kMorsel);
  std::vector<uint32_t> cells(static_cast<size_t>(window));
  std::vector<P> values(static_cast<size_t>(window));
  std::vector<int64_t> begins(most_morsels * owners), ends(most_morsels * owners);
  for (int64_t w = 0; w < rows; w += window) {
    const int64_t w_end = std::min(rows, w + window);
    const size_t morsels = static_cast<size_t>((w_end - w + kMorsel - 1) / kMorsel);
    parallel_for(morsels, [&](size_t m) {
      const int64_t b = w + static_cast<int64_t>(m) * kMorsel, e = std::min(w_end, b + kMorsel);
      int64_t at[64] = {};
      for (int64_t r = b; r < e; ++r) ++at[ids[r] & mask];
      int64_t pos = b - w;
      for (size_t o = 0; o < owners; ++o) {
        begins[m * owners + o] = pos;
        const int64_t n = at[o];
        at[o] = pos;
        pos += n;
      }
      P v{};
      for (int64_t r = b; r < e; ++r) {
        if (!read(r, v)) continue;
        const uint32_t g = ids[r];
        const size_t o = g & mask;
        const int64_t i = at[o]++;
        cells[static_cast<size_t>(i)] = static_cast<uint32_t>(layout.at(g));
        values[static_cast<size_t>(i)] = v;
      }
      for (size_t o = 0; o < owners; ++o) ends[m * owners + o] = at[o];
      return true;
    });
    parallel_for(owners, [&](size_t o) {
      for (size_t m = 0; m < morsels; ++m)
        for (int64_t i = begins[m * owners + o]; i < ends[m * owners + o]; ++i)
          fold(static_cast<size_t>(cells[static_cast<size_t>(i)]), values[static_cast<size_t>(i)]);
      return true;
    });
  }
}

// How many runs of rows to fold into cells of their own and merge: more
// than one only while every run's cells stay small beside its rows.
inline size_t row_pieces(int64_t rows, size_t groups, size_t cell_bytes) {
  constexpr int64_t kPieceRows = int64_t{1} << 18;
  size_t pieces = std::min<size_t>(parallel_width(), static_cast<size_t>(rows / kPieceRows));
  // All pieces' cells together within the bytes of the rows' group ids.
  while (pieces > 1 && groups * cell_bytes * pieces > static_cast<size_t>(rows) * sizeof(uint32_t)) --pieces;
  return std::max<size_t>(pieces, 1);
}

// Folds rows [0, rows) in `pieces` runs, each into cells of its own (made
// by fresh()), with fold(cells, row); then merges every later run's cells
// into the first's with merge(into, from) over ranges of cells on the pool.
template <typename Cells, typename Fresh, typename FoldRows, typename Merge>
Cells fold_by_pieces(size_t pieces, int64_t rows, size_t cell_count, Fresh&& fresh, FoldRows&& fold_rows,
                     Merge&& merge) {
  std::vector<Cells> parts(pieces);
  parallel_for(pieces, [&](size_t k) {
    parts[k] = fresh();
    const int64_t begin = static_cast<int64_t>(static_cast<__int128>(rows) * k / pieces);
    const int64_t end = static_cast<int64_t>(static_cast<__int128>(rows) * (k + 1) / pieces);
    fold_rows(parts[k], begin, end);
    return true;
  });
  if (pieces > 1) {
    parallel_ranges(cell_count, 1 << 14, [&](size_t b, size_t e) {
      for (size_t k = 1; k < pieces; ++k) merge(parts[0], parts[k], b, e);
    });
  }
  return std::move(parts[0]);
}

// Cells of a fold whose result is the same in any order of rows (a Cell
// has add(value) and merge(cell)): in pieces of rows merged when the cells
// are few, else dealt to owners. `layout` tells where each group's cell is.
template <typename Cell, typename P, typename Read>
std::vector<Cell> fold_any_order(const uint32_t* ids, int64_t rows, size_t groups, Read&& read,
                                 OwnerLayout& layout) {
  const size_t pieces = row_pieces(rows, groups, sizeof(Cell));
  if (pieces > 1) {
    layout = one_owner(groups);
    return fold_by_pieces<std::vector<Cell>>(
        pieces, rows, groups, [&] { return std::vector<Cell>(groups); },
        [&](std::vector<Cell>& cells, int64_t begin, int64_t end) {
          P v{};
          for (int64_t r = begin; r < end; ++r)
            if (read(r, v)) cells[ids[r]].add(v);
        },
        [](std::vector<Cell>& into, const std::vector<Cell>& from, size_t begin, size_t end) {
          for (size_t k = begin; k < end; ++k) into[k].merge(from[k]);
        });
  }
  layout = owner_layout(rows, groups);
  std::vector<Cell> cells(layout.cells());
  fold_by_owner<P>(layout, ids, rows, read, [&](size_t c, const P& v) { cells[c].add(v); });
  return cells;
}

}  // namespace brumo::frame
