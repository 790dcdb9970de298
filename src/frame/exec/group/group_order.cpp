#include "frame/exec/group/group_order.h"

#include <algorithm>

#include "frame/column/parallel.h"

namespace brumo::frame {
namespace {

// Rows per piece: the pieces count their groups on their own, then each
// writes its rows from where the pieces before it end within every group.
// More pieces only while their counts stay small beside the rows.
size_t piece_count(size_t rows, size_t groups) {
  constexpr size_t kPieceRows = size_t{1} << 16;
  size_t pieces = std::min(parallel_width() * 2, rows / kPieceRows);
  while (pieces > 1 && pieces * groups * sizeof(int64_t) > rows * sizeof(uint32_t)) --pieces;
  return std::max<size_t>(pieces, 1);
}

}  // namespace

Result<GroupOrder> group_order(const GroupIds& groups) {
  const size_t n = groups.ids.size();
  if (n >= UINT32_MAX) return BrumoErr::Err("too many rows to put in group order");
  const size_t g = groups.count;
  GroupOrder out;
  out.rows.resize(n);
  out.offsets.assign(g + 1, 0);
  const size_t pieces = piece_count(n, g);
  auto bounds = [&](size_t p) { return std::pair<size_t, size_t>{n * p / pieces, n * (p + 1) / pieces}; };
  std::vector<std::vector<int64_t>> next(pieces);
  const uint32_t* ids = groups.ids.data();
  parallel_for(pieces, [&](size_t p) {
    next[p].assign(g, 0);
    auto [begin, end] = bounds(p);
    for (size_t r = begin; r < end; ++r) ++next[p][ids[r]];
    return true;
  });
  // Each piece's first place in every group: after the groups before and
  // the pieces before within the group.
  int64_t at = 0;
  for (size_t k = 0; k < g; ++k) {
    out.offsets[k] = at;
    for (size_t p = 0; p < pieces; ++p) {
      const int64_t c = next[p][k];
      next[p][k] = at;
      at += c;
    }
  }
  out.offsets[g] = at;
  uint32_t* rows = out.rows.data();
  parallel_for(pieces, [&](size_t p) {
    auto [begin, end] = bounds(p);
    int64_t* place = next[p].data();
    for (size_t r = begin; r < end; ++r) rows[place[ids[r]]++] = static_cast<uint32_t>(r);
    return true;
  });
  return out;
}

ScratchVector<uint32_t> positions_in_order(const GroupOrder& order) {
  ScratchVector<uint32_t> out(order.rows.size());
  const uint32_t* rows = order.rows.data();
  uint32_t* to = out.data();
  parallel_ranges(order.rows.size(), size_t{1} << 16, [&](size_t begin, size_t end) {
    for (size_t j = begin; j < end; ++j) to[rows[j]] = static_cast<uint32_t>(j);
  });
  return out;
}

std::vector<uint32_t> balanced_runs(const GroupOrder& order, size_t runs) {
  const uint32_t g = order.count();
  const int64_t total = order.offsets.empty() ? 0 : order.offsets.back();
  std::vector<uint32_t> out{0};
  runs = std::max<size_t>(runs, 1);
  for (size_t r = 1; r < runs; ++r) {
    const int64_t want = total * static_cast<int64_t>(r) / static_cast<int64_t>(runs);
    auto at = std::lower_bound(order.offsets.begin(), order.offsets.end() - 1, want);
    auto first = static_cast<uint32_t>(at - order.offsets.begin());
    if (first > out.back() && first < g) out.push_back(first);
  }
  out.push_back(g);
  return out;
}

}  // namespace brumo::frame
