// Joins of two collected tables. Equi-joins match rows whose key values
// are all equal (a null key matches nothing), numbering the keys of both
// sides together; the as-of join takes for every left row the last right
// row at or before its key among the rows whose other keys match exactly.
// Result rows follow the left table's order.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <span>

#include "frame/arrow_status.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/join/join_keys.h"
#include "frame/expr_eval.h"
#include "frame/expr_eval_internal.h"
#include "frame/lazy_collect_internal.h"
#include "frame/memory_budget.h"
#include "frame/parallel.h"
#include "frame/row_groups.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

struct Pairs {
  RowVector left;   // kNoRow: a right row without a left partner
  RowVector right;  // kNoRow: no right partner
  // Every left row once, in order: `left` is left empty and the left
  // columns are used as they are.
  bool left_is_identity = false;
};

Result<std::vector<Series>> key_columns(const std::vector<Expr>& exprs, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(exprs, df));
  return broadcast_outputs(std::move(keys), df.height());
}

// The columns at the given rows (kNoRow: null), a column per task.
Result<std::vector<Series>> take_columns(std::vector<Series> columns, std::span<const int64_t> rows) {
  std::vector<BrumoErr> failed;
  std::mutex failed_lock;
  parallel_for(columns.size(), [&](size_t c) {
    auto taken = take_rows(columns[c], rows);
    if (!taken.ok()) {
      std::lock_guard guard(failed_lock);
      failed.push_back(std::move(taken).error());
      return false;
    }
    columns[c] = std::move(*taken);
    return true;
  });
  if (!failed.empty()) return std::move(failed.front());
  return columns;
}

// Rows with a null in any key never match.
std::vector<bool> has_null_key(const std::vector<Series>& keys, int64_t height) {
  std::vector<bool> out(static_cast<size_t>(height), false);
  for (const auto& k : keys) {
    if (k.null_count() == 0) continue;
    int64_t at = 0;
    for (const auto& chunk : k.data()->chunks()) {
      for (int64_t i = 0; i < chunk->length(); ++i)
        if (chunk->IsNull(i)) out[static_cast<size_t>(at + i)] = true;
      at += chunk->length();
    }
  }
  return out;
}

// Both sides' keys as ids, the right side numbered and the left looked up
// in it; key types the join's own numbering does not compare are numbered
// together through the shared group ids.
Result<JoinKeyIds> key_ids(const std::vector<Series>& lk, const std::vector<Series>& rk, int64_t left_height,
                           int64_t right_height) {
  if (auto numbered = join_key_ids(rk, lk)) return std::move(*numbered);
  uint32_t count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({lk, rk}, &count));
  JoinKeyIds out;
  out.count = count;
  auto with_nulls = [](const std::vector<Series>& keys, const arrow::UInt32Array& numbered, int64_t height) {
    const auto nulls = has_null_key(keys, height);
    std::vector<uint32_t> out(static_cast<size_t>(height));
    for (int64_t i = 0; i < height; ++i)
      out[static_cast<size_t>(i)] = nulls[static_cast<size_t>(i)] ? kNoKey : numbered.Value(i);
    return out;
  };
  out.probe = with_nulls(lk, *ids[0], left_height);
  out.build = with_nulls(rk, *ids[1], right_height);
  return out;
}

// The rows of every id, ascending: rows[start[g], start[g + 1]) hold id g
// (rows of kNoKey are left out). A counting sort: pieces of the rows count
// their ids each, then place their rows, in parallel.
struct RowsById {
  std::vector<int64_t> start;
  RowVector rows;
};

RowsById rows_by_id(const std::vector<uint32_t>& ids, uint32_t count) {
  const size_t n = ids.size();
  // The counts of every piece are kept: few pieces when the ids are many.
  const size_t pieces = std::clamp<size_t>(std::min(n >> 16, n / (4 * size_t{std::max<uint32_t>(count, 1)})), 1,
                                           parallel_width() * 4);
  const size_t step = (n + pieces - 1) / pieces;
  std::vector<int64_t> at(pieces * count, 0);
  parallel_for(pieces, [&](size_t p) {
    int64_t* counts = at.data() + p * count;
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
      at[p * count + g] = total;
      total += c;
    }
  }
  out.start[count] = total;
  out.rows.resize(static_cast<size_t>(total));
  parallel_for(pieces, [&](size_t p) {
    int64_t* next = at.data() + p * count;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i)
      if (ids[i] != kNoKey) out.rows[static_cast<size_t>(next[ids[i]]++)] = static_cast<int64_t>(i);
    return true;
  });
  return out;
}

// The plain column names among key expressions, which the right side
// does not repeat in the result.
std::vector<std::string> plain_names(const std::vector<Expr>& exprs) {
  std::vector<std::string> out;
  for (const auto& e : exprs)
    if (e.kind() == ExprKind::Column) out.push_back(e.node().name);
  return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Left columns at the left rows, then right columns (minus `right_skip`)
// at the right rows, a clashing right name taking the suffix.
Result<DataFrame> assemble(const DataFrame& left, const DataFrame& right, const Pairs& pairs,
                           const std::vector<std::string>& right_skip, const std::string& suffix, bool with_right) {
  std::vector<Series> columns;
  if (pairs.left_is_identity) {
    columns = left.columns();
  } else {
    BRUMO_ASSIGN_OR_RETURN(columns, take_columns(left.columns(), pairs.left));
  }
  if (with_right) {
    // Only the right columns that reach the result are gathered.
    std::vector<Series> kept;
    for (const auto& c : right.columns())
      if (!contains(right_skip, c.name())) kept.push_back(c);
    BRUMO_ASSIGN_OR_RETURN(auto taken, take_columns(std::move(kept), pairs.right));
    auto left_names = left.column_names();
    for (const auto& c : taken) columns.push_back(contains(left_names, c.name()) ? c.rename(c.name() + suffix) : c);
  }
  if (columns.empty()) return DataFrame();
  return DataFrame::from_columns(columns);
}

Result<DataFrame> cross_join(const DataFrame& left, const DataFrame& right, const PlanNode& n) {
  if (!n.keys.empty() || !n.right_keys.empty()) return BrumoErr::Err("a 'cross' join doesn't expect any join keys");
  int64_t nl = left.height(), nr = right.height();
  int64_t total = 0;
  if (__builtin_mul_overflow(nl, nr, &total) || total > (int64_t{1} << 36)) return out_of_memory();
  // The pair indices alone must fit before any is made.
  BRUMO_TRY(check_result_items(static_cast<uint64_t>(total), 2 * sizeof(int64_t)));
  Pairs pairs;
  pairs.left.reserve(static_cast<size_t>(total));
  pairs.right.reserve(static_cast<size_t>(total));
  for (int64_t i = 0; i < nl; ++i)
    for (int64_t j = 0; j < nr; ++j) {
      pairs.left.push_back(i);
      pairs.right.push_back(j);
    }
  return assemble(left, right, pairs, {}, n.suffix, true);
}

// The pairs of a left or inner join: every left row with each of its
// right partners, in left order; a left join keeps a row without partners
// once, with kNoRow. Counted first, so that every piece of the left rows
// fills its own part of the result in parallel.
Result<Pairs> matched_pairs(const std::vector<uint32_t>& ids, const RowsById& right, bool keep_unmatched) {
  const size_t n = ids.size();
  const size_t pieces = std::max<size_t>(1, std::min(parallel_width() * 4, n / 4096));
  const size_t step = (n + pieces - 1) / pieces;
  const int64_t* start = right.start.data();
  auto partners = [&](size_t i) -> int64_t { return ids[i] == kNoKey ? 0 : start[ids[i] + 1] - start[ids[i]]; };
  std::vector<int64_t> piece_start(pieces + 1, 0);
  std::vector<char> piece_one_each(pieces, 1);
  parallel_for(pieces, [&](size_t p) {
    int64_t total = 0;
    bool one_each = true;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) {
      const int64_t k = partners(i);
      const int64_t out = k == 0 ? (keep_unmatched ? 1 : 0) : k;
      total += out;
      one_each = one_each && out == 1;
    }
    piece_start[p + 1] = total;
    piece_one_each[p] = one_each;
    return true;
  });
  std::partial_sum(piece_start.begin(), piece_start.end(), piece_start.begin());
  Pairs pairs;
  pairs.left_is_identity = std::all_of(piece_one_each.begin(), piece_one_each.end(), [](char c) { return c != 0; });
  const auto total = static_cast<uint64_t>(piece_start.back());
  BRUMO_TRY(check_result_items(total, pairs.left_is_identity ? sizeof(int64_t) : 2 * sizeof(int64_t)));
  if (!pairs.left_is_identity) pairs.left.resize(total);
  pairs.right.resize(total);
  parallel_for(pieces, [&](size_t p) {
    auto at = static_cast<size_t>(piece_start[p]);
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) {
      const uint32_t id = ids[i];
      const int64_t from = id == kNoKey ? 0 : start[id], to = id == kNoKey ? 0 : start[id + 1];
      if (from == to && keep_unmatched) {
        if (!pairs.left_is_identity) pairs.left[at] = static_cast<int64_t>(i);
        pairs.right[at++] = kNoRow;
      }
      for (int64_t k = from; k < to; ++k) {
        if (!pairs.left_is_identity) pairs.left[at] = static_cast<int64_t>(i);
        pairs.right[at++] = right.rows[static_cast<size_t>(k)];
      }
    }
    return true;
  });
  return pairs;
}

// The left rows that have (or, for an anti join, lack) a right partner, in
// order: counted by piece, then filled in parallel.
RowVector semi_rows(const std::vector<uint32_t>& ids, const RowsById& right, bool want_partner) {
  const size_t n = ids.size();
  const size_t pieces = std::max<size_t>(1, std::min(parallel_width() * 4, n / 4096));
  const size_t step = (n + pieces - 1) / pieces;
  auto kept = [&](size_t i) {
    const bool partnered = ids[i] != kNoKey && right.start[ids[i] + 1] > right.start[ids[i]];
    return partnered == want_partner;
  };
  std::vector<int64_t> piece_start(pieces + 1, 0);
  parallel_for(pieces, [&](size_t p) {
    int64_t total = 0;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) total += kept(i) ? 1 : 0;
    piece_start[p + 1] = total;
    return true;
  });
  std::partial_sum(piece_start.begin(), piece_start.end(), piece_start.begin());
  RowVector out(static_cast<size_t>(piece_start.back()));
  parallel_for(pieces, [&](size_t p) {
    auto at = static_cast<size_t>(piece_start[p]);
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i)
      if (kept(i)) out[at++] = static_cast<int64_t>(i);
    return true;
  });
  return out;
}

// A full join: the pairs of a left join, then every right row no left row
// took, with kNoRow on the left.
Pairs full_pairs(const std::vector<uint32_t>& ids, const RowsById& right, int64_t right_height) {
  Pairs pairs;
  std::vector<bool> right_used(static_cast<size_t>(right_height), false);
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint32_t id = ids[i];
    const int64_t from = id == kNoKey ? 0 : right.start[id], to = id == kNoKey ? 0 : right.start[id + 1];
    if (from == to) {
      pairs.left.push_back(static_cast<int64_t>(i));
      pairs.right.push_back(kNoRow);
    }
    for (int64_t k = from; k < to; ++k) {
      const int64_t row = right.rows[static_cast<size_t>(k)];
      pairs.left.push_back(static_cast<int64_t>(i));
      pairs.right.push_back(row);
      right_used[static_cast<size_t>(row)] = true;
    }
  }
  for (int64_t j = 0; j < right_height; ++j)
    if (!right_used[static_cast<size_t>(j)]) {
      pairs.left.push_back(kNoRow);
      pairs.right.push_back(j);
    }
  return pairs;
}

Result<DataFrame> equi_join(const DataFrame& left, const DataFrame& right, const PlanNode& n) {
  BRUMO_ASSIGN_OR_RETURN(auto lk, key_columns(n.keys, left));
  BRUMO_ASSIGN_OR_RETURN(auto rk, key_columns(n.right_keys, right));
  if (lk.size() != rk.size() || lk.empty())
    return BrumoErr::Err(lk.empty() ? "expected join keys/predicates"
                                    : "the join has " + std::to_string(lk.size()) + " left keys and " +
                                          std::to_string(rk.size()) + " right keys");
  BRUMO_ASSIGN_OR_RETURN(auto ids, key_ids(lk, rk, left.height(), right.height()));
  const RowsById by_id = rows_by_id(ids.build, ids.count);
  if (n.how == JoinHow::Semi || n.how == JoinHow::Anti) {
    Pairs pairs;
    pairs.left = semi_rows(ids.probe, by_id, n.how == JoinHow::Semi);
    return assemble(left, right, pairs, {}, n.suffix, false);
  }
  Pairs pairs;
  if (n.how == JoinHow::Left || n.how == JoinHow::Inner) {
    BRUMO_ASSIGN_OR_RETURN(pairs, matched_pairs(ids.probe, by_id, n.how == JoinHow::Left));
  } else {
    pairs = full_pairs(ids.probe, by_id, right.height());
  }
  auto skip = plain_names(n.right_keys);
  BRUMO_ASSIGN_OR_RETURN(auto out, assemble(left, right, pairs, skip, n.suffix, true));
  if (n.how != JoinHow::Full) return out;
  // A full join's key columns hold the right key on rows only the right has.
  std::vector<Series> columns = out.columns();
  for (size_t k = 0; k < n.keys.size(); ++k) {
    if (n.keys[k].kind() != ExprKind::Column || n.right_keys[k].kind() != ExprKind::Column) continue;
    for (auto& c : columns) {
      if (c.name() != n.keys[k].node().name) continue;
      BRUMO_ASSIGN_OR_RETURN(auto rtaken, take_rows(rk[k], pairs.right));
      auto rdata = rtaken.data();
      if (!rdata->type()->Equals(*c.type())) {
        FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(rdata), c.type()));
        rdata = cast.chunked_array();
      }
      FRAME_ASSIGN_OR_RETURN(auto merged, cp::CallFunction("coalesce", {arrow::Datum(c.data()), arrow::Datum(rdata)}));
      c = Series(c.name(), merged.chunked_array());
    }
  }
  return DataFrame::from_columns(columns);
}

// The as-of key of one side as numbers that order like the key (integers
// and temporal counts as i64, anything else numeric as f64), read in place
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

// Where a sorted run holds the last key at or before `x` (before it, when
// equal keys do not count): the number of keys that come first.
template <typename T>
size_t keys_before(const T* first, size_t count, T x, bool allow_equal) {
  const T* end = first + count;
  return static_cast<size_t>((allow_equal ? std::upper_bound(first, end, x) : std::lower_bound(first, end, x)) - first);
}

// For every left row the right row it takes (kNoRow: none). The right
// rows of each key id are put together in row order (a counting sort),
// with their as-of keys beside them; an id whose keys are out of order (a
// right table not sorted by time) is sorted stably, so that among equal
// keys the last right row wins. Lookups are binary searches over each id's
// keys, a piece of the left rows per task.
template <typename T>
Result<RowVector> asof_partners(const Series& lkey, const Series& rkey, const std::shared_ptr<arrow::DataType>& as,
                                JoinKeyIds ids, bool allow_equal) {
  BRUMO_ASSIGN_OR_RETURN(auto lv, key_numbers<T>(lkey, as));
  BRUMO_ASSIGN_OR_RETURN(auto rv, key_numbers<T>(rkey, as));
  // A right row without a key is nobody's partner.
  if (rv.array->null_count() > 0)
    parallel_ranges(ids.build.size(), 1 << 16, [&](size_t begin, size_t end) {
      for (size_t j = begin; j < end; ++j)
        if (!rv.valid(static_cast<int64_t>(j))) ids.build[j] = kNoKey;
    });
  RowsById by_id = rows_by_id(ids.build, ids.count);
  const size_t placed = by_id.rows.size();
  std::vector<T> keys(placed);
  parallel_ranges(placed, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) keys[k] = rv.values[by_id.rows[k]];
  });
  // Ids whose keys fall somewhere, a piece of the positions per task.
  std::vector<std::atomic<bool>> unsorted(ids.count);
  parallel_ranges(placed, 1 << 16, [&](size_t begin, size_t end) {
    size_t g = static_cast<size_t>(std::upper_bound(by_id.start.begin(), by_id.start.end(), static_cast<int64_t>(begin)) -
                                   by_id.start.begin()) - 1;
    for (size_t k = begin; k < end; ++k) {
      while (static_cast<int64_t>(k) >= by_id.start[g + 1]) ++g;
      if (static_cast<int64_t>(k) > by_id.start[g] && keys[k] < keys[k - 1]) {
        unsorted[g].store(true, std::memory_order_relaxed);
        k = std::max<size_t>(k, static_cast<size_t>(by_id.start[g + 1]) - 1);
      }
    }
  });
  parallel_ranges(ids.count, 1, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) {
      if (!unsorted[g].load(std::memory_order_relaxed)) continue;
      auto first = by_id.rows.begin() + by_id.start[g], last = by_id.rows.begin() + by_id.start[g + 1];
      std::stable_sort(first, last, [&](int64_t a, int64_t b) { return rv.values[a] < rv.values[b]; });
      for (auto at = first; at != last; ++at) keys[static_cast<size_t>(at - by_id.rows.begin())] = rv.values[*at];
    }
  });
  const auto left_height = static_cast<size_t>(lv.array->length());
  RowVector partner(left_height);
  parallel_ranges(left_height, 1 << 14, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t g = ids.probe[i];
      partner[i] = kNoRow;
      if (g == kNoKey || !lv.valid(static_cast<int64_t>(i))) continue;
      const auto from = static_cast<size_t>(by_id.start[g]);
      const size_t before = keys_before(keys.data() + from, static_cast<size_t>(by_id.start[g + 1]) - from,
                                        lv.values[i], allow_equal);
      if (before > 0) partner[i] = by_id.rows[from + before - 1];
    }
  });
  return partner;
}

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
  bool floats = arrow::is_floating(lon.type()->id()) || arrow::is_floating(ron.type()->id());
  auto partners = floats ? asof_partners<double>(lon, ron, arrow::float64(), std::move(ids), n.allow_equal)
                         : asof_partners<int64_t>(lon, ron, arrow::int64(), std::move(ids), n.allow_equal);
  if (!partners.ok()) return std::move(partners).error();
  Pairs pairs;
  pairs.left_is_identity = true;
  pairs.right = std::move(*partners);
  return assemble(left, right, pairs, plain_names(n.right_keys), n.suffix, true);
}

}  // namespace

Result<DataFrame> join_frames(const DataFrame& left, const DataFrame& right, const PlanNode& node) {
  switch (node.how) {
    case JoinHow::Cross: return cross_join(left, right, node);
    case JoinHow::AsOf: return asof_join(left, right, node);
    default: return equi_join(left, right, node);
  }
}

}  // namespace brumo::frame
