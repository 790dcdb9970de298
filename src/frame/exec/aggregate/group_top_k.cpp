/*
 * Ranks the values within each group and returns one list per group, best first. top_k_by_ids
 * settles the number type and top_k_of then picks one of two ways: a small k over few enough
 * groups folds rows into fixed slots per group on several threads, otherwise all values are
 * gathered group by group and partly sorted. Both ways end in lists_of_best, which asks a callback
 * for a group's ranked values and its list length. Both also give nullopt once they meet NaN or
 * negative zero.
 */
#include "frame/column/type_dispatch.h"
#include "frame/exec/aggregate/group_top_k.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/present_values.h"

namespace brumo::frame {
namespace {

// Largest k counts kept per group while folding, rather than gathering
// every group's values.
constexpr int64_t kFoldedMost = 16;

// The k best values of each group (and how many rows it has) over some of
// the rows: `best` holds each group's kept values sorted best first.
template <typename T>
struct BestOf {
  // Group g's slots start at g * width, and only the first kept[g] of them hold values.
  std::vector<T> best;
  std::vector<int32_t> kept;
  // Counts null rows too, since a list is as long as min(k, rows) and not as the values present.
  std::vector<int64_t> rows;
  bool unordered = false;  // met NaN or -0, which have no single place
};

// Inserts v into the group's sorted slots, shifting worse values back by one; k must be at least
// 1. With k = 3, largest first and slots 9 7 4, the value 8 beats 4, so the count drops to 2, 7
// moves over the 4, and the slots become 9 8 7.
template <typename T>
inline void keep(BestOf<T>& b, size_t k, uint32_t group, T v, bool smallest) {
  T* slot = b.best.data() + static_cast<size_t>(group) * k;
  int32_t& n = b.kept[group];
  auto better = [smallest](T x, T y) { return smallest ? x < y : x > y; };
  if (static_cast<size_t>(n) == k) {
    // Most values of a long group lose to its worst kept one.
    if (!better(v, slot[k - 1])) [[likely]] return;
    // The worst value gives up its place: the new end of the list is its slot, which the shift or
    // the new value overwrites.
    --n;
  }
  int32_t i = n++;
  while (i > 0 && better(v, slot[i - 1])) {
    slot[i] = slot[i - 1];
    --i;
  }
  slot[i] = v;
}

// Each group's list of its `take` best values: the first `ranked` from
// `best`, then nulls for rows without a value. `ranked_of(j)` gives group
// j's (best, ranked, take).
template <typename ArrowType, typename RankedOf>
Result<std::optional<Series>> lists_of_best(const Series& values, uint32_t groups, RankedOf&& ranked_of) {
  arrow::NumericBuilder<ArrowType> items(values.type(), arrow::default_memory_pool());
  arrow::Int32Builder offsets;
  FRAME_RETURN_NOT_OK(offsets.Reserve(static_cast<int64_t>(groups) + 1));
  // A list array needs one offset more than it has lists. Lists of 2, 0 and 1 items have the
  // offsets 0 2 2 3.
  FRAME_RETURN_NOT_OK(offsets.Append(0));
  int64_t at = 0;
  for (uint32_t j = 0; j < groups; ++j) {
    const auto [best, ranked, take] = ranked_of(j);
    // The items are copied here, before the next group is asked for.
    FRAME_RETURN_NOT_OK(items.AppendValues(best, ranked));
    FRAME_RETURN_NOT_OK(items.AppendNulls(take - ranked));
    at += take;
    // Offsets are 32 bits wide, so the total is checked before it is narrowed.
    if (at > INT32_MAX) return not_enough_memory();
    offsets.UnsafeAppend(static_cast<int32_t>(at));
  }
  FRAME_ASSIGN_OR_RETURN(auto item_array, items.Finish());
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  auto list = std::make_shared<arrow::ListArray>(arrow::list(item_array->type()), static_cast<int64_t>(groups),
                                                 offset_array->data()->buffers[1], item_array);
  return std::optional<Series>(Series(values.name(), std::static_pointer_cast<arrow::Array>(list)));
}

template <typename ArrowType>
Result<std::optional<Series>> top_k_folded(const Series& values, int64_t k, bool smallest, const GroupIds& g) {
  using T = typename ArrowType::c_type;
  const auto& data = *values.data();
  std::shared_ptr<arrow::Array> whole;
  if (data.num_chunks() == 1) {
    whole = data.chunk(0);
  } else {
    // One array lets a row number index the values and the group ids alike.
    FRAME_ASSIGN_OR_RETURN(whole, arrow::Concatenate(data.chunks()));
  }
  const PresentValues<T> column(*whole);
  const uint32_t* ids = g.ids.data();
  const size_t groups = g.count;
  const int64_t length = std::min<int64_t>(whole->length(), static_cast<int64_t>(g.ids.size()));
  // At least one slot even for k = 0, so that the stride between groups is never zero.
  const size_t width = static_cast<size_t>(std::max<int64_t>(std::min(k, kFoldedMost), 1));
  // Order does not matter to which values are kept, so rows fold in pieces.
  const size_t pieces = row_pieces(length, groups, width * sizeof(T) + 12);
  // Every piece fills slots and counts for all groups on its own, so folding needs no locks.
  std::vector<BestOf<T>> parts(pieces);
  parallel_for(pieces, [&](size_t p) {
    BestOf<T>& b = parts[p];
    b.best.resize(groups * width);
    b.kept.assign(groups, 0);
    b.rows.assign(groups, 0);
    // The product is taken in 128 bits so that it cannot overflow. A piece ends where the next
    // begins: 10 rows in 3 pieces split at 0, 3, 6 and 10.
    const int64_t begin = static_cast<int64_t>(static_cast<__int128>(length) * p / pieces);
    const int64_t end = static_cast<int64_t>(static_cast<__int128>(length) * (p + 1) / pieces);
    for (int64_t r = begin; r < end; ++r) {
      const uint32_t id = ids[r];
      // Counted before the null test, because a null row still lengthens the list.
      ++b.rows[id];
      T v;
      if (!column.read(r, v)) continue;
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v) || (v == 0 && std::signbit(v))) {
          b.unordered = true;
          return false;
        }
      }
      if (k > 0) keep(b, width, id, v, smallest);
    }
    return true;
  });
  // A part whose counts were never sized did not run, and a merge without it would miss rows, so
  // that gives nullopt as well.
  for (const auto& b : parts)
    if (b.unordered || b.rows.size() != groups) return std::optional<Series>();
  // The first part takes in the others. Threads split the groups, not the parts, so no two of them
  // write to the same group's slots.
  BestOf<T>& all = parts[0];
  parallel_ranges(groups, 1 << 14, [&](size_t from, size_t to) {
    for (size_t p = 1; p < pieces; ++p) {
      const BestOf<T>& b = parts[p];
      for (size_t j = from; j < to; ++j) {
        all.rows[j] += b.rows[j];
        for (int32_t i = 0; i < b.kept[j]; ++i)
          keep(all, width, static_cast<uint32_t>(j), b.best[j * width + static_cast<size_t>(i)], smallest);
      }
    }
  });
  return lists_of_best<ArrowType>(values, static_cast<uint32_t>(groups), [&](uint32_t j) {
    // With k = 3, a group of 5 rows with one value present takes 3 items: that value, then 2
    // nulls.
    const int64_t take = std::min(k, all.rows[j]);
    return std::tuple<const T*, int64_t, int64_t>(all.best.data() + static_cast<size_t>(j) * width,
                                                  std::min<int64_t>(take, all.kept[j]), take);
  });
}

// Larger counts: each group's values gathered, then partly sorted.
template <typename ArrowType>
Result<std::optional<Series>> top_k_gathered(const Series& values, int64_t k, bool smallest, const GroupIds& g) {
  using T = typename ArrowType::c_type;
  const auto& data = *values.data();
  if constexpr (std::is_floating_point_v<T>) {
    // NaN has no place in the order that the sort relies on, so the column is checked before
    // anything is moved. Slots under nulls are looked at too.
    for (const auto& chunk : data.chunks()) {
      const T* v = chunk->data()->GetValues<T>(1);
      for (int64_t i = 0; i < chunk->length(); ++i)
        if (std::isnan(v[i]) || (v[i] == 0 && std::signbit(v[i]))) return std::optional<Series>();
    }
  }
  const uint32_t* ids = g.ids.data();
  // Counts go one place further on, at starts[id + 1], so that the running sum turns starts[j]
  // into the place where group j begins. Counts of 2, 0 and 3 give 0 2 2 5.
  std::vector<int64_t> rows(g.count, 0), starts(static_cast<size_t>(g.count) + 1, 0);
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = 0; i < chunk->length(); ++i) {
      ++rows[ids[base + i]];
      if (!nulls || chunk->IsValid(i)) ++starts[ids[base + i] + 1];
    }
    base += chunk->length();
  }
  for (size_t j = 1; j < starts.size(); ++j) starts[j] += starts[j - 1];
  std::vector<T> gathered(static_cast<size_t>(starts.back()));
  // A moving copy of the write positions; starts itself must stay as it is, to bound each group's
  // slice later.
  std::vector<int64_t> next(starts.begin(), starts.end() - 1);
  base = 0;
  for (const auto& chunk : data.chunks()) {
    const T* v = chunk->data()->GetValues<T>(1);
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = 0; i < chunk->length(); ++i)
      if (!nulls || chunk->IsValid(i)) gathered[next[ids[base + i]]++] = v[i];
    base += chunk->length();
  }
  return lists_of_best<ArrowType>(values, g.count, [&](uint32_t j) {
    T* begin = gathered.data() + starts[j];
    T* end = gathered.data() + starts[j + 1];
    const int64_t take = std::min(k, rows[j]);
    // Nulls were not gathered, so the slice may be shorter than the list; the rest is filled with
    // nulls.
    const int64_t ranked = std::min<int64_t>(take, end - begin);
    if (smallest) std::partial_sort(begin, begin + ranked, end);
    else std::partial_sort(begin, begin + ranked, end, std::greater<T>());
    return std::tuple<const T*, int64_t, int64_t>(begin, ranked, take);
  });
}

template <typename ArrowType>
Result<std::optional<Series>> top_k_of(const Series& values, int64_t k, bool smallest, const GroupIds& g) {
  // Folding keeps k slots for every group: only while they take no more
  // room than the values would gathered.
  const auto slots = static_cast<unsigned __int128>(g.count) * static_cast<uint64_t>(std::max<int64_t>(k, 1));
  // For 1000 groups and k = 5 the slots number 5000, so folding starts at 5000 rows.
  if (k <= kFoldedMost && slots <= static_cast<uint64_t>(values.length())) {
    return top_k_folded<ArrowType>(values, k, smallest, g);
  }
  return top_k_gathered<ArrowType>(values, k, smallest, g);
}

}  // namespace

Result<std::optional<Series>> top_k_by_ids(const Series& values, int64_t k, bool smallest, const GroupIds& groups) {
  // A negative k is not handled here and gives nullopt, while k = 0 goes on and yields empty
  // lists.
  if (k < 0) return std::optional<Series>();
  using Out = Result<std::optional<Series>>;
  return visit_numeric(
      values.type()->id(), [&]<typename T>() -> Out { return top_k_of<T>(values, k, smallest, groups); },
      []() -> Out { return std::optional<Series>(); });
}

}  // namespace brumo::frame
