#include "frame/exec/aggregate/distinct_by_group.h"

#include <arrow/api.h>

#include <arrow/util/bit_util.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/group_ranges.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/int_keys.h"

namespace brumo::frame {
namespace {

// The (group, value) pair of every row, numbered by first appearance, and
// the group of every pair.
struct ValuePairs {
  GroupIds pairs;
  std::vector<uint32_t> group;
};

Result<ValuePairs> value_pairs(const Series& values, const GroupIds& groups) {
  const auto rows = static_cast<int64_t>(groups.ids.size());
  // The group ids as a column of their own, read where they lie.
  auto ids = std::make_shared<arrow::UInt32Array>(
      rows, arrow::Buffer::Wrap(groups.ids.data(), groups.ids.size()));
  const Series group_column("", std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{ids}));
  ValuePairs out;
  BRUMO_ASSIGN_OR_RETURN(out.pairs, dense_group_ids({group_column, values.rename("")}, rows));
  out.group.resize(out.pairs.count);
  const uint32_t* of_row = groups.ids.data();
  const int64_t* first = out.pairs.first_rows.data();
  uint32_t* group = out.group.data();
  parallel_ranges(out.group.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) group[p] = of_row[first[p]];
  });
  return out;
}

Result<Series> u32_series(const std::string& name, const std::vector<uint32_t>& values) {
  arrow::UInt32Builder out;
  FRAME_RETURN_NOT_OK(out.AppendValues(values));
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return Series(name, a);
}

struct CountCell {
  int64_t n = 0;
  void add(uint8_t) { ++n; }
  void merge(const CountCell& o) { n += o.n; }
};

// Values numbered up to this many are counted with a mark per value on
// every thread (4 bytes a value); more go through the numbering of pairs.
constexpr uint32_t kMarkedValues = uint32_t{1} << 20;

// Each group's value ids side by side, groups in id order (the order
// within a group is of no matter): values[start[g], start[g + 1]) are
// group g's. Pieces of rows count their groups and place their values in
// parallel; with too many groups for a count per piece, the pieces share
// one count per group.
struct ValuesByGroup {
  std::vector<uint32_t> start;
  ScratchVector<uint32_t> values;
};

ValuesByGroup values_by_group(const GroupIds& groups, const uint32_t* value_ids) {
  const size_t n = groups.ids.size(), count = groups.count;
  const uint32_t* of_row = groups.ids.data();
  const size_t pieces = std::min(parallel_width() * 4, n / (4 * std::max<size_t>(count, 1)));
  ValuesByGroup out;
  out.start.assign(count + 1, 0);
  out.values.resize(n);
  uint32_t* placed = out.values.data();
  if (pieces >= 2) {
    const size_t step = (n + pieces - 1) / pieces;
    std::vector<uint32_t> at(pieces * count, 0);
    parallel_for(pieces, [&](size_t p) {
      uint32_t* counts = at.data() + p * count;
      for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) ++counts[of_row[i]];
      return true;
    });
    // Each piece's first position for each group, in place of its count.
    uint32_t total = 0;
    for (size_t g = 0; g < count; ++g) {
      out.start[g] = total;
      for (size_t p = 0; p < pieces; ++p) total += std::exchange(at[p * count + g], total);
    }
    out.start[count] = total;
    parallel_for(pieces, [&](size_t p) {
      uint32_t* next = at.data() + p * count;
      for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) placed[next[of_row[i]]++] = value_ids[i];
      return true;
    });
    return out;
  }
  std::vector<uint32_t> next(count, 0);
  parallel_ranges(n, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) std::atomic_ref<uint32_t>(next[of_row[i]]).fetch_add(1, std::memory_order_relaxed);
  });
  uint32_t total = 0;
  for (size_t g = 0; g < count; ++g) {
    out.start[g] = total;
    total += std::exchange(next[g], total);
  }
  out.start[count] = total;
  parallel_ranges(n, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      placed[std::atomic_ref<uint32_t>(next[of_row[i]]).fetch_add(1, std::memory_order_relaxed)] = value_ids[i];
  });
  return out;
}

// Calls visit(values, valid, rows, at) for pieces of every chunk of an
// integer-like column in parallel, `valid` the piece's validity bits (null
// when none is null) from bit 0 on and `at` the first row's number.
template <typename Visit>
void each_int_piece(const arrow::ChunkedArray& column, Visit&& visit) {
  int64_t at = 0;
  for (const auto& chunk : column.chunks()) {
    const uint8_t* bits = chunk->null_count() == 0 ? nullptr : chunk->null_bitmap_data();
    const int64_t offset = chunk->offset();
    visit_ints(*chunk, [&](const auto* v) {
      parallel_ranges(static_cast<size_t>(chunk->length()), 1 << 16, [&](size_t begin, size_t end) {
        visit(v, bits, offset, begin, end, at);
      });
    });
    at += chunk->length();
  }
}

// Integer-like values of a small range as their offsets from the least
// (nulls one past the greatest): ids to count by, found without numbering
// the values. Nothing for other columns, or for a wider range.
std::optional<GroupIds> small_range_ids(const Series& values, uint32_t most) {
  if (!is_int_like(values.type()->id())) return std::nullopt;
  int64_t low = std::numeric_limits<int64_t>::max(), high = std::numeric_limits<int64_t>::min();
  std::mutex merged;
  each_int_piece(*values.data(), [&](const auto* v, const uint8_t* bits, int64_t offset, size_t begin, size_t end,
                                     int64_t) {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (size_t i = begin; i < end; ++i) {
      if (bits != nullptr && !arrow::bit_util::GetBit(bits, offset + static_cast<int64_t>(i))) continue;
      const auto x = static_cast<int64_t>(v[i]);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    std::lock_guard guard(merged);
    low = std::min(low, lo);
    high = std::max(high, hi);
  });
  if (low > high) low = high = 0;  // no value but nulls
  // The range in unsigned arithmetic: high - low may not fit a signed one.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  if (span >= most) return std::nullopt;
  const auto null_id = static_cast<uint32_t>(span + 1);
  GroupIds out;
  out.count = null_id + 1;
  out.ids.resize(static_cast<size_t>(values.length()));
  uint32_t* ids = out.ids.data();
  each_int_piece(*values.data(), [&](const auto* v, const uint8_t* bits, int64_t offset, size_t begin, size_t end,
                                     int64_t at) {
    for (size_t i = begin; i < end; ++i) {
      const bool valid = bits == nullptr || arrow::bit_util::GetBit(bits, offset + static_cast<int64_t>(i));
      ids[static_cast<size_t>(at) + i] =
          valid ? static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v[i])) - static_cast<uint64_t>(low))
                : null_id;
    }
  });
  return out;
}

// The number of distinct value ids of every group: runs of groups of
// about even rows on every thread, each with a mark per value holding the
// last group that met it.
std::vector<uint32_t> marked_counts(const GroupIds& groups, const GroupIds& values) {
  std::vector<uint32_t> counts(groups.count, 0);
  if (groups.ids.empty() || groups.count == 0) return counts;
  const ValuesByGroup by_group = values_by_group(groups, values.ids.data());
  const size_t n = groups.ids.size();
  const size_t runs = std::min<size_t>(parallel_width() * 2, groups.count);
  parallel_for(runs, [&](size_t r) {
    // The groups whose first value lies in this run's share of the rows.
    const auto group_at = [&](size_t row) {
      return static_cast<size_t>(std::lower_bound(by_group.start.begin(), by_group.start.end() - 1,
                                                  static_cast<uint32_t>(row)) -
                                 by_group.start.begin());
    };
    const size_t first = r == 0 ? 0 : group_at(n * r / runs);
    const size_t last = r + 1 == runs ? groups.count : group_at(n * (r + 1) / runs);
    if (first >= last) return true;
    std::vector<uint32_t> mark(values.count, UINT32_MAX);
    const uint32_t* value_of = by_group.values.data();
    for (size_t g = first; g < last; ++g) {
      uint32_t distinct = 0;
      for (uint32_t i = by_group.start[g]; i < by_group.start[g + 1]; ++i) {
        uint32_t& seen = mark[value_of[i]];
        distinct += seen != static_cast<uint32_t>(g) ? 1 : 0;
        seen = static_cast<uint32_t>(g);
      }
      counts[g] = distinct;
    }
    return true;
  });
  return counts;
}

// The values of a column as dense ids: offsets from the least for
// integers of a small range, else numbered as group keys are.
Result<GroupIds> value_ids_of(const Series& values, int64_t rows) {
  if (std::optional<GroupIds> ids = small_range_ids(values, kMarkedValues - 1)) return std::move(*ids);
  return dense_group_ids({values.rename("")}, rows);
}

// A (group, value) pair's first row and how many rows hold it.
struct PairCell {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct RowValue {
  uint32_t row = 0;
  uint32_t value = 0;
};

// A range's pairs at most: a cell per value for each of its groups.
constexpr uint64_t kRangeCells = uint64_t{1} << 17;

// Values few enough that a range of groups holds a cell for each of its
// groups' values: the rows dealt to ranges of groups, and each range's
// cells filled in row order, then finish(range, first group, end group,
// cells) with group g's values at cells[(g - first group) * values.count,
// ...). Ranges in parallel, each range's groups its own. False when the
// values are too many for it.
template <typename Finish>
bool each_range_of_pairs(const GroupIds& groups, const GroupIds& values, Finish&& finish) {
  const auto rows = static_cast<int64_t>(groups.ids.size());
  const uint64_t per_value = std::max<uint32_t>(values.count, 1);
  if (rows >= int64_t{UINT32_MAX} || (uint64_t{1} << group_range_shift(rows, groups.count)) * per_value > kRangeCells)
    return false;
  const uint32_t* value_of = values.ids.data();
  auto read = [value_of](int64_t r, RowValue& item) {
    item = RowValue{static_cast<uint32_t>(r), value_of[r]};
    return true;
  };
  const auto ranges = deal_to_group_ranges<RowValue>(groups.ids.data(), rows, groups.count, read, true);
  parallel_for(ranges.count(), [&](size_t r) {
    const uint32_t first = ranges.first_group(r), end = ranges.end_group(r, groups.count);
    if (first >= end) return true;
    std::vector<PairCell> cells(static_cast<size_t>(end - first) * per_value);
    for (int64_t i = ranges.offsets[r]; i < ranges.offsets[r + 1]; ++i) {
      const RowValue item = ranges.items[static_cast<size_t>(i)];
      PairCell& cell = cells[(ranges.ids[static_cast<size_t>(i)] - first) * per_value + item.value];
      if (cell.count++ == 0) cell.first = item.row;
    }
    finish(r, first, end, std::span<const PairCell>(cells));
    return true;
  });
  return true;
}

}  // namespace

Result<Series> n_unique_by_ids(const Series& values, const GroupIds& groups) {
  if (groups.ids.size() < UINT32_MAX) {
    std::optional<GroupIds> value_ids = small_range_ids(values, kMarkedValues - 1);
    if (!value_ids) {
      BRUMO_ASSIGN_OR_RETURN(value_ids, dense_group_ids({values.rename("")}, static_cast<int64_t>(groups.ids.size())));
    }
    if (value_ids->count <= kMarkedValues) return u32_series(values.name(), marked_counts(groups, *value_ids));
  }
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  std::vector<uint32_t> counts(groups.count, 0);
  for (uint32_t g : pairs.group) ++counts[g];
  return u32_series(values.name(), counts);
}

Result<Series> mode_by_ids(const Series& values, const GroupIds& groups) {
  if (groups.ids.size() < UINT32_MAX) {
    BRUMO_ASSIGN_OR_RETURN(auto value_ids, value_ids_of(values, static_cast<int64_t>(groups.ids.size())));
    const size_t per_value = std::max<uint32_t>(value_ids.count, 1);
    std::vector<int64_t> best(groups.count, -1);
    const bool ranged = each_range_of_pairs(groups, value_ids, [&](size_t, uint32_t first, uint32_t end,
                                                                   std::span<const PairCell> cells) {
      for (uint32_t g = first; g < end; ++g) {
        const PairCell* own = cells.data() + (g - first) * per_value;
        const PairCell* pick = nullptr;
        for (size_t v = 0; v < per_value; ++v)
          if (own[v].count > 0 &&
              (pick == nullptr || own[v].count > pick->count || (own[v].count == pick->count && own[v].first < pick->first)))
            pick = own + v;
        if (pick != nullptr) best[g] = pick->first;
      }
    });
    if (ranged) return take_rows(values, best);
  }
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  const auto rows = static_cast<int64_t>(pairs.pairs.ids.size());
  auto every = [](int64_t, uint8_t&) { return true; };
  const auto cells = fold_any_order<CountCell, uint8_t>(pairs.pairs.ids.data(), rows, pairs.pairs.count, every);
  // Pairs are numbered by their first row, so the first of equally frequent
  // values is the one met first.
  std::vector<int64_t> best(groups.count, -1), most(groups.count, 0);
  for (uint32_t p = 0; p < pairs.pairs.count; ++p) {
    const uint32_t g = pairs.group[p];
    if (cells[p].n > most[g]) {
      most[g] = cells[p].n;
      best[g] = pairs.pairs.first_rows[p];
    }
  }
  return take_rows(values, best);
}

Result<GroupDistinct> unique_by_ids(const Series& values, const GroupIds& groups) {
  GroupDistinct out;
  const auto rows = static_cast<int64_t>(groups.ids.size());
  if (rows < int64_t{UINT32_MAX}) {
    BRUMO_ASSIGN_OR_RETURN(auto value_ids, value_ids_of(values, rows));
    const size_t per_value = std::max<uint32_t>(value_ids.count, 1);
    if ((uint64_t{1} << group_range_shift(rows, groups.count)) * per_value <= kRangeCells) {
      // A range's rows are in row order, so each group's values come in
      // the order they first appear: one pass over every range counts its
      // groups' new values, and once each group's place is known a second
      // writes each new value's row straight to its place.
      const uint32_t* value_of = value_ids.ids.data();
      auto read = [value_of](int64_t r, RowValue& item) {
        item = RowValue{static_cast<uint32_t>(r), value_of[r]};
        return true;
      };
      const auto ranges = deal_to_group_ranges<RowValue>(groups.ids.data(), rows, groups.count, read, true);
      // Calls found(item, group) for each (group, value) of range r the
      // first time it comes.
      auto each_new_pair = [&](size_t r, auto&& found) {
        const uint32_t first = ranges.first_group(r), end = ranges.end_group(r, groups.count);
        if (first >= end) return;
        std::vector<uint8_t> seen(static_cast<size_t>(end - first) * per_value, 0);
        for (int64_t i = ranges.offsets[r]; i < ranges.offsets[r + 1]; ++i) {
          const uint32_t g = ranges.ids[static_cast<size_t>(i)];
          const RowValue& item = ranges.items[static_cast<size_t>(i)];
          uint8_t& mark = seen[(g - first) * per_value + item.value];
          if (mark == 0) {
            mark = 1;
            found(item, g);
          }
        }
      };
      out.offsets.assign(static_cast<size_t>(groups.count) + 1, 0);
      int64_t* offsets = out.offsets.data();
      parallel_for(ranges.count(), [&](size_t r) {
        each_new_pair(r, [offsets](const RowValue&, uint32_t g) { ++offsets[g + 1]; });
        return true;
      });
      for (size_t g = 0; g < groups.count; ++g) offsets[g + 1] += offsets[g];
      ScratchVector<uint32_t> source(static_cast<size_t>(offsets[groups.count]));
      uint32_t* place = source.data();
      parallel_for(ranges.count(), [&](size_t r) {
        const uint32_t first = ranges.first_group(r), end = ranges.end_group(r, groups.count);
        if (first >= end) return true;
        std::vector<int64_t> next(offsets + first, offsets + end);
        each_new_pair(r, [&](const RowValue& item, uint32_t g) { place[next[g - first]++] = item.row; });
        return true;
      });
      BRUMO_ASSIGN_OR_RETURN(out.values, take_rows(values, std::span<const uint32_t>(source)));
      return out;
    }
  }
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  out.offsets.assign(static_cast<size_t>(groups.count) + 1, 0);
  for (uint32_t g : pairs.group) ++out.offsets[g + 1];
  for (size_t g = 1; g < out.offsets.size(); ++g) out.offsets[g] += out.offsets[g - 1];
  // Pairs in id order are in first-appearance order within every group.
  std::vector<int64_t> next(out.offsets.begin(), out.offsets.end() - 1);
  std::vector<int64_t> source(pairs.pairs.count);
  for (uint32_t p = 0; p < pairs.pairs.count; ++p) source[next[pairs.group[p]]++] = pairs.pairs.first_rows[p];
  BRUMO_ASSIGN_OR_RETURN(out.values, take_rows(values, source));
  return out;
}

}  // namespace brumo::frame
