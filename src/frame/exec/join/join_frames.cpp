// Joins of two collected tables. Equi-joins match rows whose key values
// are all equal (a null key matches nothing): the smaller side's keys are
// numbered and the other side's looked up among them. Result rows follow
// the left table's order.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <span>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/column/view_columns.h"
#include "frame/exec/join/asof_join.h"
#include "frame/exec/join/join_rows.h"
#include "frame/expr/lazy_collect_internal.h"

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

// Left columns at the left rows, then right columns (minus `right_skip`)
// at the right rows.
Result<DataFrame> assemble(const DataFrame& left, const DataFrame& right, const Pairs& pairs,
                           const std::vector<std::string>& right_skip, const std::string& suffix) {
  std::vector<Series> columns = left.columns();
  if (!pairs.left_is_identity) {
    BRUMO_ASSIGN_OR_RETURN(columns, take_columns(std::move(columns), pairs.left));
  }
  BRUMO_ASSIGN_OR_RETURN(auto taken, take_columns(right_columns(right, right_skip), pairs.right));
  return joined(std::move(columns), taken, left, suffix);
}

Result<DataFrame> cross_join(const DataFrame& left, const DataFrame& right, const PlanNode& n) {
  if (!n.keys.empty() || !n.right_keys.empty()) return BrumoErr::Err("a 'cross' join doesn't expect any join keys");
  int64_t nl = left.height(), nr = right.height();
  int64_t total = 0;
  if (__builtin_mul_overflow(nl, nr, &total) || total > (int64_t{1} << 36)) return not_enough_memory();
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
  return assemble(left, right, pairs, {}, n.suffix);
}

// Pieces of the left rows for the loops that count first and fill after.
struct Pieces {
  size_t count, step;
  explicit Pieces(size_t n)
      : count(std::max<size_t>(1, std::min(parallel_width() * 4, n / 4096))), step((n + count - 1) / count) {}
};

// The pairs of a left or inner join: every left row with each of its
// right partners, in left order; a left join keeps a row without partners
// once, with kNoRow. Counted first, so that every piece of the left rows
// fills its own part of the result in parallel.
Result<Pairs> matched_pairs(std::span<const uint32_t> ids, const RowsById& right, bool keep_unmatched) {
  const size_t n = ids.size();
  const Pieces pieces(n);
  const int64_t* start = right.start.data();
  std::vector<int64_t> piece_start(pieces.count + 1, 0);
  std::vector<char> piece_one_each(pieces.count, 1);
  parallel_for(pieces.count, [&](size_t p) {
    int64_t total = 0;
    bool one_each = true;
    for (size_t i = p * pieces.step; i < std::min(n, (p + 1) * pieces.step); ++i) {
      const int64_t k = ids[i] == kNoKey ? 0 : start[ids[i] + 1] - start[ids[i]];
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
  parallel_for(pieces.count, [&](size_t p) {
    auto at = static_cast<size_t>(piece_start[p]);
    for (size_t i = p * pieces.step; i < std::min(n, (p + 1) * pieces.step); ++i) {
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

// Whether each id has right rows, with one more entry (false) that
// kNoKey reads as: a test without a branch, min(id, count). Marked from
// the right rows' ids on every thread, without placing the rows.
struct HasRows {
  ScratchVector<uint8_t> flags;
  uint32_t count = 0;
  HasRows(std::span<const uint32_t> right_ids, uint32_t ids) : flags(static_cast<size_t>(ids) + 1), count(ids) {
    uint8_t* at = flags.data();
    parallel_ranges(flags.size(), 1 << 16, [&](size_t begin, size_t end) { std::fill(at + begin, at + end, 0); });
    parallel_ranges(right_ids.size(), 1 << 16, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        if (right_ids[i] != kNoKey) std::atomic_ref<uint8_t>(at[right_ids[i]]).store(1, std::memory_order_relaxed);
    });
    flags[ids] = 0;
  }
  bool operator()(uint32_t id) const { return flags[std::min(id, count)] != 0; }
};

// The right row of every id when no two right rows share one, else
// nullopt: the rows are placed on every thread, and a second row for an
// id gives up.
std::optional<Rows32> distinct_right_rows(std::span<const uint32_t> right_ids, uint32_t ids) {
  Rows32 row_of_id(ids);
  uint32_t* at = row_of_id.data();
  parallel_ranges(row_of_id.size(), 1 << 16, [&](size_t begin, size_t end) { std::fill(at + begin, at + end, kNoRow32); });
  std::atomic<bool> shared{false};
  parallel_ranges(right_ids.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end && !shared.load(std::memory_order_relaxed); ++i) {
      if (right_ids[i] == kNoKey) continue;
      const uint32_t before =
          std::atomic_ref<uint32_t>(at[right_ids[i]]).exchange(static_cast<uint32_t>(i), std::memory_order_relaxed);
      if (before != kNoRow32) shared.store(true, std::memory_order_relaxed);
    }
  });
  if (shared.load()) return std::nullopt;
  return row_of_id;
}

// The left rows whose id has right rows (or, when `want` is false, has
// none), in order, and (into `kept_ids`, when given) their ids: counted
// by piece, then filled in parallel. Rows are sifted through a small
// buffer without a branch, since about as many rows as not may be kept.
template <typename Row>
ScratchVector<Row> kept_rows(std::span<const uint32_t> ids, const HasRows& has_rows, bool want,
                             uint32_t* kept_ids) {
  const size_t n = ids.size();
  const Pieces pieces(n);
  std::vector<int64_t> piece_start(pieces.count + 1, 0);
  parallel_for(pieces.count, [&](size_t p) {
    int64_t total = 0;
    for (size_t i = p * pieces.step; i < std::min(n, (p + 1) * pieces.step); ++i)
      total += has_rows(ids[i]) == want ? 1 : 0;
    piece_start[p + 1] = total;
    return true;
  });
  std::partial_sum(piece_start.begin(), piece_start.end(), piece_start.begin());
  ScratchVector<Row> out(static_cast<size_t>(piece_start.back()));
  constexpr size_t kBlock = 2048;
  parallel_for(pieces.count, [&](size_t p) {
    Row rows[kBlock];
    uint32_t block_ids[kBlock];
    auto at = static_cast<size_t>(piece_start[p]);
    const size_t end = std::min(n, (p + 1) * pieces.step);
    for (size_t from = p * pieces.step; from < end; from += kBlock) {
      const size_t to = std::min(end, from + kBlock);
      size_t kept = 0;
      for (size_t i = from; i < to; ++i) {
        rows[kept] = static_cast<Row>(i);
        block_ids[kept] = ids[i];
        kept += has_rows(ids[i]) == want ? 1 : 0;
      }
      std::copy(rows, rows + kept, out.data() + at);
      if (kept_ids != nullptr) std::copy(block_ids, block_ids + kept, kept_ids + at);
      at += kept;
    }
    return true;
  });
  return out;
}

// The left columns at the rows kept_rows keeps (as they are when every
// row is kept), numbered in 32 bits when the table allows.
struct KeptLeft {
  std::vector<Series> columns;
  size_t rows = 0;
};

Result<KeptLeft> kept_left(const DataFrame& left, std::span<const uint32_t> ids, const HasRows& has_rows, bool want,
                           uint32_t* kept_ids) {
  const auto n = static_cast<size_t>(left.height());
  auto gathered = [&](const auto& rows) -> Result<KeptLeft> {
    KeptLeft out{left.columns(), rows.size()};
    if (rows.size() == n) return out;
    BRUMO_ASSIGN_OR_RETURN(out.columns, take_columns(std::move(out.columns), std::span(rows.data(), rows.size())));
    return out;
  };
  if (left.height() < static_cast<int64_t>(kNoRow32))
    return gathered(kept_rows<uint32_t>(ids, has_rows, want, kept_ids));
  return gathered(kept_rows<int64_t>(ids, has_rows, want, kept_ids));
}

// A left or inner join whose right keys are all distinct: every kept left
// row's right row is its id's, and the right columns are gathered by those
// rows at once.
Result<DataFrame> distinct_right_join(const DataFrame& left, const DataFrame& right, const JoinKeyIds& ids,
                                      const Rows32& row_of_id, const PlanNode& n) {
  std::vector<Series> columns = left.columns();
  std::span<const uint32_t> kept_ids(ids.probe);
  ScratchVector<uint32_t> kept;
  if (n.how == JoinHow::Inner) {
    kept.resize(ids.probe.size());
    BRUMO_ASSIGN_OR_RETURN(auto kept_left_rows, kept_left(left, ids.probe, HasRows(ids.build, ids.count), true, kept.data()));
    columns = std::move(kept_left_rows.columns);
    kept_ids = std::span<const uint32_t>(kept.data(), kept_left_rows.rows);
  }
  Rows32 right_rows(kept_ids.size());
  uint32_t* rows = right_rows.data();
  parallel_ranges(kept_ids.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) rows[i] = kept_ids[i] == kNoKey ? kNoRow32 : row_of_id[kept_ids[i]];
  });
  BRUMO_ASSIGN_OR_RETURN(auto taken, take_columns(right_columns(right, plain_names(n.right_keys)),
                                                  std::span<const uint32_t>(right_rows)));
  return joined(std::move(columns), taken, left, n.suffix);
}

// A full join: the pairs of a left join, then every right row no left row
// took, with kNoRow on the left.
Pairs full_pairs(std::span<const uint32_t> ids, const RowsById& right, int64_t right_height) {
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
      const uint32_t row = right.rows[static_cast<size_t>(k)];
      pairs.left.push_back(static_cast<int64_t>(i));
      pairs.right.push_back(row);
      right_used[row] = true;
    }
  }
  for (int64_t j = 0; j < right_height; ++j)
    if (!right_used[static_cast<size_t>(j)]) {
      pairs.left.push_back(kNoRow);
      pairs.right.push_back(j);
    }
  return pairs;
}

// A full join's key columns hold the right key on rows only the right has.
Result<DataFrame> with_right_keys(const DataFrame& out, const std::vector<Series>& rk, const Pairs& pairs,
                                  const PlanNode& n) {
  std::vector<Series> columns = out.columns();
  for (size_t k = 0; k < n.keys.size(); ++k) {
    if (n.keys[k].kind() != ExprKind::Column || n.right_keys[k].kind() != ExprKind::Column) continue;
    for (auto& c : columns) {
      if (c.name() != n.keys[k].node().name) continue;
      BRUMO_ASSIGN_OR_RETURN(auto rtaken, take_rows(rk[k], std::span<const int64_t>(pairs.right)));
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

// The table with the columns `other` carries too made plain: both sides'
// values of such a column meet in one result column once the caller
// merges them.
Result<DataFrame> shared_columns_plain(const DataFrame& df, const DataFrame& other) {
  const auto other_names = other.column_names();
  std::vector<Series> columns = df.columns();
  bool changed = false;
  for (auto& c : columns) {
    if (std::find(other_names.begin(), other_names.end(), c.name()) == other_names.end()) continue;
    BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(c));
    changed = changed || plain.data() != c.data();
    c = std::move(plain);
  }
  if (!changed) return df;
  return DataFrame::from_columns(columns);
}

Result<std::vector<Series>> plain_keys(std::vector<Series> keys) {
  for (auto& k : keys) {
    BRUMO_ASSIGN_OR_RETURN(k, without_views(k));
  }
  return keys;
}

Result<DataFrame> equi_join(const DataFrame& left_in, const DataFrame& right_in, const PlanNode& n) {
  // Inner, left, semi and anti joins gather text views as they are
  // stored; the full join merges its key columns, plain.
  DataFrame left = left_in, right = right_in;
  if (n.how == JoinHow::Full) {
    BRUMO_ASSIGN_OR_RETURN(left, without_views(left_in));
    BRUMO_ASSIGN_OR_RETURN(right, without_views(right_in));
  } else if (n.how == JoinHow::Inner || n.how == JoinHow::Left) {
    BRUMO_ASSIGN_OR_RETURN(left, shared_columns_plain(left_in, right_in));
    BRUMO_ASSIGN_OR_RETURN(right, shared_columns_plain(right_in, left_in));
  }
  BRUMO_ASSIGN_OR_RETURN(auto lk_read, key_columns(n.keys, left));
  BRUMO_ASSIGN_OR_RETURN(auto rk_read, key_columns(n.right_keys, right));
  BRUMO_ASSIGN_OR_RETURN(auto lk, plain_keys(std::move(lk_read)));
  BRUMO_ASSIGN_OR_RETURN(auto rk, plain_keys(std::move(rk_read)));
  if (lk.size() != rk.size() || lk.empty())
    return BrumoErr::Err(lk.empty() ? "expected join keys/predicates"
                                    : "the join has " + std::to_string(lk.size()) + " left keys and " +
                                          std::to_string(rk.size()) + " right keys");
  BRUMO_ASSIGN_OR_RETURN(auto ids, key_ids(lk, rk, left.height(), right.height()));
  BRUMO_TRY(check_right_height(right.height()));
  if (n.how == JoinHow::Semi || n.how == JoinHow::Anti) {
    // Only whether a key has right rows: the right rows are never placed.
    BRUMO_ASSIGN_OR_RETURN(auto semi, kept_left(left, ids.probe, HasRows(ids.build, ids.count),
                                                n.how == JoinHow::Semi, nullptr));
    return joined(std::move(semi.columns), {}, left, n.suffix);
  }
  const bool left_or_inner = n.how == JoinHow::Left || n.how == JoinHow::Inner;
  if (left_or_inner) {
    if (auto row_of_id = distinct_right_rows(ids.build, ids.count))
      return distinct_right_join(left, right, ids, *row_of_id, n);
  }
  const RowsById by_id = rows_by_id(ids.build, ids.count);
  Pairs pairs;
  if (left_or_inner) {
    BRUMO_ASSIGN_OR_RETURN(pairs, matched_pairs(ids.probe, by_id, n.how == JoinHow::Left));
  } else {
    pairs = full_pairs(ids.probe, by_id, right.height());
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, assemble(left, right, pairs, plain_names(n.right_keys), n.suffix));
  if (n.how != JoinHow::Full) return out;
  return with_right_keys(out, rk, pairs, n);
}

}  // namespace

Result<DataFrame> join_frames(const DataFrame& left, const DataFrame& right, const PlanNode& node) {
  // The key joins take text views as stored; the others plain.
  if (node.how == JoinHow::Cross || node.how == JoinHow::AsOf) {
    BRUMO_ASSIGN_OR_RETURN(auto plain_left, without_views(left));
    BRUMO_ASSIGN_OR_RETURN(auto plain_right, without_views(right));
    if (node.how == JoinHow::Cross) return cross_join(plain_left, plain_right, node);
    return asof_join(plain_left, plain_right, node);
  }
  return equi_join(left, right, node);
}

}  // namespace brumo::frame
