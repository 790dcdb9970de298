#include "frame/exec/join/asof_join.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <atomic>

#include "frame/column/arrow_status.h"
#include "frame/exec/join/join_rows.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// One side's as-of key as numbers that order like the key (integers and
// temporal counts as i64, anything else numeric as f64), read in place
// when the column already holds them in one piece.
template <typename T>
struct KeyNumbers {
  std::shared_ptr<arrow::Array> array;
  const T* values = nullptr;
  bool valid(int64_t i) const { return array->null_count() == 0 || array->IsValid(i); }
};

template <typename T>
Result<KeyNumbers<T>> key_numbers(const Series& key, const std::shared_ptr<arrow::DataType>& as) {
  auto data = key.data();
  auto id = data->type()->id();
  if (arrow::is_temporal(id)) {
    auto width = id == arrow::Type::DATE32 || id == arrow::Type::TIME32 ? arrow::int32() : arrow::int64();
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& c : data->chunks()) {
      FRAME_ASSIGN_OR_RETURN(auto v, c->View(width));
      chunks.push_back(std::move(v));
    }
    data = std::make_shared<arrow::ChunkedArray>(std::move(chunks), width);
  } else if (!arrow::is_integer(id) && !arrow::is_floating(id)) {
    return BrumoErr::Err("an as-of join key must be numeric or temporal, got " + key.type()->ToString());
  }
  if (!data->type()->Equals(*as)) {
    FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(data), as));
    data = cast.chunked_array();
  }
  KeyNumbers<T> out;
  BRUMO_ASSIGN_OR_RETURN(out.array, one_array(Series("", data)));
  out.values = out.array->data()->template GetValues<T>(1);
  return out;
}

// How many of a sorted run's keys count as at or before x (before it,
// when an equal key does not count).
template <typename T>
size_t keys_before(const T* keys, size_t count, T x, bool allow_equal) {
  const T* end = keys + count;
  return static_cast<size_t>((allow_equal ? std::upper_bound(keys, end, x) : std::lower_bound(keys, end, x)) - keys);
}

// The same when the first `known` keys are known to count: steps of
// doubling length from there, then a binary search in the last step. Left
// rows in key order find their answer a few keys on from the last one.
template <typename T>
size_t keys_before_from(const T* keys, size_t count, size_t known, T x, bool allow_equal) {
  auto counts = [&](size_t k) { return allow_equal ? !(x < keys[k]) : keys[k] < x; };
  size_t from = known, step = 1;
  while (from + step <= count && counts(from + step - 1)) {
    from += step;
    step *= 2;
  }
  return from + keys_before(keys + from, std::min(from + step, count) - from, x, allow_equal);
}

// The right rows of every id in key order, their keys beside them.
template <typename T>
struct RightRuns {
  RowsById by_id;
  ScratchVector<T> keys;
};

// Right rows put together by id in row order (a counting sort that places
// their keys too); an id whose keys are out of order (a right table not
// sorted by time) is then sorted stably, so that among equal keys the
// last right row wins.
template <typename T>
RightRuns<T> right_runs(std::span<const uint32_t> ids, uint32_t count, const T* values) {
  RightRuns<T> out;
  out.keys.resize(ids.size());
  out.by_id = rows_by_id(ids, count, [&](size_t position, size_t row) { out.keys[position] = values[row]; });
  const auto& start = out.by_id.start;
  out.keys.resize(out.by_id.rows.size());
  std::vector<std::atomic<bool>> unsorted(count);
  parallel_ranges(out.keys.size(), 1 << 16, [&](size_t begin, size_t end) {
    auto g = static_cast<size_t>(std::upper_bound(start.begin(), start.end(), static_cast<int64_t>(begin)) -
                                 start.begin()) - 1;
    for (size_t k = begin; k < end; ++k) {
      while (static_cast<int64_t>(k) >= start[g + 1]) ++g;
      if (static_cast<int64_t>(k) > start[g] && out.keys[k] < out.keys[k - 1]) {
        unsorted[g].store(true, std::memory_order_relaxed);
        k = std::max<size_t>(k, static_cast<size_t>(start[g + 1]) - 1);
      }
    }
  });
  parallel_ranges(count, 1, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) {
      if (!unsorted[g].load(std::memory_order_relaxed)) continue;
      auto first = out.by_id.rows.begin() + start[g], last = out.by_id.rows.begin() + start[g + 1];
      std::stable_sort(first, last, [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
      for (auto at = first; at != last; ++at) out.keys[static_cast<size_t>(at - out.by_id.rows.begin())] = values[*at];
    }
  });
  return out;
}

// For every left row the right row it takes (kNoRow32: none): a search
// among its id's keys, a piece of the left rows per task. Within a piece,
// each id's last answer is where the next search of that id starts when
// the key has not gone back.
template <typename T>
Result<Rows32> asof_partners(const Series& lkey, const Series& rkey, const std::shared_ptr<arrow::DataType>& as,
                             JoinKeyIds ids, bool allow_equal) {
  BRUMO_ASSIGN_OR_RETURN(auto lv, key_numbers<T>(lkey, as));
  BRUMO_ASSIGN_OR_RETURN(auto rv, key_numbers<T>(rkey, as));
  // A right row without a key is nobody's partner.
  if (rv.array->null_count() > 0)
    parallel_ranges(ids.build.size(), 1 << 16, [&](size_t begin, size_t end) {
      for (size_t j = begin; j < end; ++j)
        if (!rv.valid(static_cast<int64_t>(j))) ids.build[j] = kNoKey;
    });
  const RightRuns<T> runs = right_runs(ids.build, ids.count, rv.values);
  const auto& start = runs.by_id.start;
  const auto left_height = static_cast<size_t>(lv.array->length());
  Rows32 partner(left_height);
  parallel_ranges(left_height, 1 << 14, [&](size_t begin, size_t end) {
    const bool hinted = ids.count <= end - begin;
    std::vector<uint32_t> last_before(hinted ? ids.count : 0, 0);
    std::vector<T> last_key(hinted ? ids.count : 0);
    std::vector<char> seen(hinted ? ids.count : 0, 0);
    for (size_t i = begin; i < end; ++i) {
      const uint32_t g = ids.probe[i];
      partner[i] = kNoRow32;
      if (g == kNoKey || !lv.valid(static_cast<int64_t>(i))) continue;
      const T x = lv.values[i];
      const auto from = static_cast<size_t>(start[g]);
      const T* keys = runs.keys.data() + from;
      size_t count = static_cast<size_t>(start[g + 1]) - from, before;
      if (!hinted) {
        before = keys_before(keys, count, x, allow_equal);
      } else {
        if (!seen[g])
          before = keys_before(keys, count, x, allow_equal);
        else if (!(x < last_key[g]))
          before = keys_before_from(keys, count, last_before[g], x, allow_equal);
        else
          before = keys_before(keys, last_before[g], x, allow_equal);
        seen[g] = 1;
        last_key[g] = x;
        last_before[g] = static_cast<uint32_t>(before);
      }
      if (before > 0) partner[i] = runs.by_id.rows[from + before - 1];
    }
  });
  return partner;
}

}  // namespace

Result<DataFrame> asof_join(const DataFrame& left, const DataFrame& right, const PlanNode& n) {
  BRUMO_ASSIGN_OR_RETURN(auto lk, key_columns(n.keys, left));
  BRUMO_ASSIGN_OR_RETURN(auto rk, key_columns(n.right_keys, right));
  if (lk.empty() || lk.size() != rk.size()) return BrumoErr::Err("expected join keys/predicates");
  Series lon = lk.back(), ron = rk.back();
  lk.pop_back();
  rk.pop_back();
  JoinKeyIds ids;
  if (lk.empty()) {
    ids.count = 1;
    ids.probe.assign(static_cast<size_t>(left.height()), 0);
    ids.build.assign(static_cast<size_t>(right.height()), 0);
  } else {
    BRUMO_ASSIGN_OR_RETURN(ids, key_ids(lk, rk, left.height(), right.height()));
  }
  bool lt = arrow::is_temporal(lon.type()->id()), rt = arrow::is_temporal(ron.type()->id());
  if (lt != rt || (lt && !lon.type()->Equals(*ron.type())))
    return BrumoErr::Err("datatypes of join keys don't match - `" + lon.type()->ToString() + "` and `" +
                         ron.type()->ToString() + "`");
  BRUMO_TRY(check_right_height(right.height()));
  bool floats = arrow::is_floating(lon.type()->id()) || arrow::is_floating(ron.type()->id());
  auto partners = floats ? asof_partners<double>(lon, ron, arrow::float64(), std::move(ids), n.allow_equal)
                         : asof_partners<int64_t>(lon, ron, arrow::int64(), std::move(ids), n.allow_equal);
  if (!partners.ok()) return std::move(partners).error();
  BRUMO_ASSIGN_OR_RETURN(auto taken,
                         take_columns(right_columns(right, plain_names(n.right_keys)), std::span<const uint32_t>(*partners)));
  return joined(left.columns(), taken, left, n.suffix);
}

}  // namespace brumo::frame
