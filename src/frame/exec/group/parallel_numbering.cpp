#include "frame/exec/group/parallel_numbering.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <limits>

#include "frame/exec/group/first_seen.h"

namespace brumo::frame {
namespace {

size_t pieces_of(size_t n) { return (n + kNumberingMorsel - 1) / kNumberingMorsel; }

// Marked rows counted per piece, as the number of marked rows before each.
std::vector<uint32_t> marked_before(size_t n, const auto& marked) {
  const size_t pieces = pieces_of(n);
  std::vector<uint32_t> before(pieces + 1, 0);
  parallel_for(pieces, [&](size_t k) {
    const size_t end = std::min(n, (k + 1) * kNumberingMorsel);
    uint32_t c = 0;
    for (size_t r = k * kNumberingMorsel; r < end; ++r) c += marked(r) ? 1 : 0;
    before[k + 1] = c;
    return true;
  });
  for (size_t k = 0; k < pieces; ++k) before[k + 1] += before[k];
  return before;
}

// Runs body(begin, end, k) over the pieces of [0, n) on the pool.
template <typename Body>
void each_piece(size_t n, Body body) {
  parallel_for(pieces_of(n), [&](size_t k) {
    body(k * kNumberingMorsel, std::min(n, (k + 1) * kNumberingMorsel), k);
    return true;
  });
}

}  // namespace

uint32_t renumber_partitions(const PartitionedRows& in, uint32_t* ids, FirstRows* first_rows) {
  const size_t parts = in.partitions;
  const auto& begin = *in.run_begin;
  const auto& end = *in.run_end;
  // A group's provisional id: where its partition starts plus its id there.
  std::vector<uint32_t> base(parts + 1, 0);
  for (size_t p = 0; p < parts; ++p) base[p + 1] = base[p] + (*in.counts)[p];
  const uint32_t total = base.back();
  auto each_entry = [&](size_t k, auto&& visit) {
    for (size_t p = 0; p < parts; ++p)
      for (size_t j = begin[k * parts + p]; j < end[k * parts + p]; ++j) visit(p, j);
  };
  // First rows counted per piece of rows.
  std::vector<uint32_t> before(in.pieces + 1, 0);
  parallel_for(in.pieces, [&](size_t k) {
    uint32_t c = 0;
    each_entry(k, [&](size_t, size_t j) { c += in.first[j]; });
    before[k + 1] = c;
    return true;
  });
  for (size_t k = 0; k < in.pieces; ++k) before[k + 1] += before[k];
  // Each piece ranks its first rows in row order, laid out in a window as
  // long as the piece, so that no write strays from the piece's rows; the
  // ranks then go to the groups, whose ids rise within a partition's run.
  auto final_of = scratch<uint32_t>(total);
  if (first_rows) first_rows->resize(total);
  constexpr uint32_t kNone = UINT32_MAX;
  parallel_for(in.pieces, [&](size_t k) {
    const size_t from = k * kNumberingMorsel, to = std::min(in.n, from + kNumberingMorsel);
    ScratchVector<uint32_t> window(to - from, kNone);
    each_entry(k, [&](size_t, size_t j) {
      if (in.first[j]) window[in.rows[j] - from] = 0;
    });
    uint32_t rank = before[k];
    for (size_t i = 0; i < window.size(); ++i) {
      if (window[i] == kNone) continue;
      if (first_rows) (*first_rows)[rank] = static_cast<int64_t>(from + i);
      window[i] = rank++;
    }
    each_entry(k, [&](size_t p, size_t j) {
      if (in.first[j]) final_of[base[p] + in.local[j]] = window[in.rows[j] - from];
    });
    return true;
  });
  // Every row's id, a piece at a time.
  parallel_for(in.pieces, [&](size_t k) {
    for (size_t p = 0; p < parts; ++p) {
      const uint32_t* final_in_part = final_of.get() + base[p];
      for (size_t j = begin[k * parts + p]; j < end[k * parts + p]; ++j) ids[in.rows[j]] = final_in_part[in.local[j]];
    }
    return true;
  });
  return total;
}

bool slots_in_parallel(size_t n) { return numbering_in_parallel(n); }

void merge_piece_first_rows(const std::vector<PieceFirstRows>& pieces, std::vector<uint32_t>& first) {
  for (const auto& piece : pieces)
    for (const auto& [slot, row] : piece.firsts())
      if (first[slot] == kNoFirstRow) first[slot] = row;
}

size_t row_pieces(size_t n) {
  return std::max<size_t>(1, std::min(parallel_width() * 2, pieces_of(n)));
}

uint32_t number_slots(const uint32_t* slots, size_t n, size_t slot_count, uint32_t* ids, FirstRows* first_rows) {
  if (!slots_in_parallel(n)) {
    FirstSeen seen(slot_count);
    if (first_rows) first_rows->clear();
    for (size_t r = 0; r < n; ++r) {
      ids[r] = seen.id(slots[r]);
      if (first_rows && ids[r] == first_rows->size()) first_rows->push_back(static_cast<int64_t>(r));
    }
    return seen.count();
  }
  std::vector<uint32_t> first(slot_count, kNoFirstRow);
  if (slot_count <= kPieceFirstSlots) {
    // Each piece of rows its own slots' first rows, then the pieces in order.
    const size_t pieces = row_pieces(n);
    std::vector<PieceFirstRows> firsts(pieces);
    parallel_for(pieces, [&](size_t p) {
      PieceFirstRows& mine = firsts[p];
      mine.start(slot_count);
      const size_t end = row_piece_start(n, pieces, p + 1);
      for (size_t r = row_piece_start(n, pieces, p); r < end; ++r) mine.see(slots[r], r);
      return true;
    });
    merge_piece_first_rows(firsts, first);
  } else {
    // Slots too many for a bitmap per piece: the first row of every slot,
    // lowered by whichever thread meets an earlier one.
    each_piece(n, [&](size_t begin, size_t end, size_t) {
      for (size_t r = begin; r < end; ++r) lower_first_row(first, slots[r], r);
    });
  }
  return number_slots_by_first(slots, n, first, ids, first_rows);
}

uint32_t number_slots_by_first(const uint32_t* slots, size_t n, std::vector<uint32_t>& first, uint32_t* ids,
                               FirstRows* first_rows) {
  const size_t slot_count = first.size();
  // Few slots: their first rows in order give the ids, and one more pass
  // maps the rows.
  if (slot_count <= n / 8) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // first row, slot
    for (size_t s = 0; s < slot_count; ++s)
      if (first[s] != kNoFirstRow) seen.emplace_back(first[s], static_cast<uint32_t>(s));
    std::sort(seen.begin(), seen.end());
    for (size_t g = 0; g < seen.size(); ++g) first[seen[g].second] = static_cast<uint32_t>(g);
    if (first_rows) {
      first_rows->resize(seen.size());
      for (size_t g = 0; g < seen.size(); ++g) (*first_rows)[g] = seen[g].first;
    }
    each_piece(n, [&](size_t begin, size_t end, size_t) {
      for (size_t r = begin; r < end; ++r) ids[r] = first[slots[r]];
    });
    return static_cast<uint32_t>(seen.size());
  }
  auto is_first = [&](size_t r) {
    return std::atomic_ref<uint32_t>(first[slots[r]]).load(std::memory_order_relaxed) == r;
  };
  const auto before = marked_before(n, is_first);
  if (first_rows) first_rows->resize(before.back());
  // Each slot's first row gives way to its rank, marked by the top bit so
  // that it can never be taken for a row.
  each_piece(n, [&](size_t begin, size_t end, size_t k) {
    uint32_t rank = before[k];
    for (size_t r = begin; r < end; ++r)
      if (is_first(r)) {
        if (first_rows) (*first_rows)[rank] = static_cast<int64_t>(r);
        std::atomic_ref<uint32_t>(first[slots[r]]).store(rank++ | kRankMark, std::memory_order_relaxed);
      }
  });
  each_piece(n, [&](size_t begin, size_t end, size_t) {
    for (size_t r = begin; r < end; ++r) ids[r] = first[slots[r]] & ~kRankMark;
  });
  return before.back();
}

}  // namespace brumo::frame
