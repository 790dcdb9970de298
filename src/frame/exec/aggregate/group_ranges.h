// A column's rows dealt into ranges of consecutive groups: every range's
// rows side by side, in row order, each with its group id. An aggregate
// that needs a group's values together (a median, a quantile) or folds too
// many groups for a copy of the cells per thread then works range by range,
// ranges in parallel, each range's groups its own and small enough to stay
// in cache. Scattering rows straight to their groups' places writes to as
// many places at once as there are groups, and threads writing next to one
// another where one piece's rows of a group end and the next piece's begin;
// dealing to a few hundred ranges first keeps both small.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

template <typename T>
struct GroupRanges {
  ScratchVector<T> items;         // what read gave for each row kept, range after range
  ScratchVector<uint32_t> ids;    // the group of each item
  std::vector<int64_t> offsets;   // range r's items at [offsets[r], offsets[r + 1])
  int shift = 0;                  // range r holds groups [r << shift, (r + 1) << shift)
  size_t count() const { return offsets.size() - 1; }
  uint32_t first_group(size_t r) const { return static_cast<uint32_t>(r << shift); }
  uint32_t end_group(size_t r, uint32_t groups) const {
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(r + 1) << shift, groups));
  }
};

// How many groups a range holds, as a power of two: ranges of about 16k
// rows (a range's values then fit a core's cache), at most 1024 (a run's
// write positions fit the first-level cache).
inline int group_range_shift(int64_t rows, uint32_t groups) {
  const uint64_t wanted = std::clamp<uint64_t>(static_cast<uint64_t>(rows) >> 14, 1, 1024);
  int shift = 0;
  while ((static_cast<uint64_t>(groups) >> shift) > wanted) ++shift;
  return shift;
}

// Deals the rows [0, rows) whose read(row, item) is true (every row when
// all_read: the counts then need only the ids). Runs of rows are dealt on
// every thread, each run counting its rows per range first; each run reads
// its rows in order through a copy of read of its own.
template <typename T, typename Read>
GroupRanges<T> deal_to_group_ranges(const uint32_t* ids, int64_t rows, uint32_t groups, const Read& read,
                                    bool all_read) {
  GroupRanges<T> out;
  out.shift = group_range_shift(rows, groups);
  const size_t ranges = groups == 0 ? 1 : ((static_cast<size_t>(groups) - 1) >> out.shift) + 1;
  const size_t runs = std::max<size_t>(1, std::min<size_t>(parallel_width() * 2, static_cast<size_t>(rows) >> 16));
  auto bounds = [&](size_t p) {
    return std::pair<int64_t, int64_t>{static_cast<int64_t>(static_cast<__int128>(rows) * p / runs),
                                       static_cast<int64_t>(static_cast<__int128>(rows) * (p + 1) / runs)};
  };
  // at[p * ranges + r]: run p's rows of range r, then where it puts the next.
  std::vector<int64_t> at(runs * ranges, 0);
  const int shift = out.shift;
  parallel_for(runs, [&](size_t p) {
    int64_t* count = at.data() + p * ranges;
    auto [begin, end] = bounds(p);
    if (all_read) {
      for (int64_t r = begin; r < end; ++r) ++count[ids[r] >> shift];
      return true;
    }
    Read reader = read;
    T item{};
    for (int64_t r = begin; r < end; ++r)
      if (reader(r, item)) ++count[ids[r] >> shift];
    return true;
  });
  out.offsets.assign(ranges + 1, 0);
  int64_t total = 0;
  for (size_t r = 0; r < ranges; ++r) {
    out.offsets[r] = total;
    for (size_t p = 0; p < runs; ++p) {
      const int64_t c = at[p * ranges + r];
      at[p * ranges + r] = total;
      total += c;
    }
  }
  out.offsets[ranges] = total;
  out.items.resize(static_cast<size_t>(total));
  out.ids.resize(static_cast<size_t>(total));
  T* items = out.items.data();
  uint32_t* item_ids = out.ids.data();
  parallel_for(runs, [&](size_t p) {
    int64_t* next = at.data() + p * ranges;
    auto [begin, end] = bounds(p);
    Read reader = read;
    T item{};
    for (int64_t r = begin; r < end; ++r)
      if (reader(r, item)) {
        const int64_t place = next[ids[r] >> shift]++;
        items[place] = item;
        item_ids[place] = ids[r];
      }
    return true;
  });
  return out;
}

}  // namespace brumo::frame
