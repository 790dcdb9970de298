// Joins of two collected tables. Equi-joins match rows whose key values
// are all equal (a null key matches nothing), numbering the keys of both
// sides together; the as-of join takes for every left row the last right
// row at or before its key among the rows whose other keys match exactly.
// Result rows follow the left table's order.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <mutex>
#include <numeric>

#include "frame/arrow_status.h"
#include "frame/exec/gather/take_rows.h"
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
  std::vector<int64_t> left;   // kNoRow: a right row without a left partner
  std::vector<int64_t> right;  // kNoRow: no right partner
  // Every left row once, in order: `left` is left empty and the left
  // columns are used as they are.
  bool left_is_identity = false;
};

Result<std::vector<Series>> key_columns(const std::vector<Expr>& exprs, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(exprs, df));
  return broadcast_outputs(std::move(keys), df.height());
}

// The columns at the given rows (kNoRow: null), a column per task.
Result<std::vector<Series>> take_columns(std::vector<Series> columns, const std::vector<int64_t>& rows) {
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
// right partners (rows[from, to) of matches(i)), in left order; a left
// join keeps a row without partners once, with kNoRow. Counted first, so
// that every piece of the left rows fills its own part of the result in
// parallel.
template <typename Matches>
Pairs matched_pairs(int64_t height, bool keep_unmatched, const std::vector<int64_t>& rows, const Matches& matches) {
  const size_t n = static_cast<size_t>(height);
  const size_t pieces = std::max<size_t>(1, std::min(parallel_width() * 4, n / 4096));
  const size_t step = (n + pieces - 1) / std::max<size_t>(pieces, 1);
  auto rows_out = [&](int64_t i) {
    auto [from, to] = matches(i);
    return from == to ? (keep_unmatched ? 1 : 0) : to - from;
  };
  std::vector<int64_t> piece_start(pieces + 1, 0);
  std::vector<char> piece_one_each(pieces, 1);
  parallel_for(pieces, [&](size_t p) {
    int64_t total = 0;
    bool one_each = true;
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) {
      const int64_t k = rows_out(static_cast<int64_t>(i));
      total += k;
      one_each = one_each && k == 1;
    }
    piece_start[p + 1] = total;
    piece_one_each[p] = one_each;
    return true;
  });
  std::partial_sum(piece_start.begin(), piece_start.end(), piece_start.begin());
  Pairs pairs;
  pairs.left_is_identity = std::all_of(piece_one_each.begin(), piece_one_each.end(), [](char c) { return c != 0; });
  if (!pairs.left_is_identity) pairs.left.resize(static_cast<size_t>(piece_start.back()));
  pairs.right.resize(static_cast<size_t>(piece_start.back()));
  parallel_for(pieces, [&](size_t p) {
    auto at = static_cast<size_t>(piece_start[p]);
    for (size_t i = p * step; i < std::min(n, (p + 1) * step); ++i) {
      auto [from, to] = matches(static_cast<int64_t>(i));
      if (from == to && keep_unmatched) {
        if (!pairs.left_is_identity) pairs.left[at] = static_cast<int64_t>(i);
        pairs.right[at++] = kNoRow;
      }
      for (int64_t k = from; k < to; ++k) {
        if (!pairs.left_is_identity) pairs.left[at] = static_cast<int64_t>(i);
        pairs.right[at++] = rows[static_cast<size_t>(k)];
      }
    }
    return true;
  });
  return pairs;
}

Result<DataFrame> equi_join(const DataFrame& left, const DataFrame& right, const PlanNode& n) {
  BRUMO_ASSIGN_OR_RETURN(auto lk, key_columns(n.keys, left));
  BRUMO_ASSIGN_OR_RETURN(auto rk, key_columns(n.right_keys, right));
  if (lk.size() != rk.size() || lk.empty())
    return BrumoErr::Err(lk.empty() ? "expected join keys/predicates"
                                    : "the join has " + std::to_string(lk.size()) + " left keys and " +
                                          std::to_string(rk.size()) + " right keys");
  uint32_t count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({lk, rk}, &count));
  auto left_null = has_null_key(lk, left.height());
  auto right_null = has_null_key(rk, right.height());
  // Right rows by key id, in their order (a counting sort).
  std::vector<int64_t> start(static_cast<size_t>(count) + 1, 0);
  for (int64_t j = 0; j < right.height(); ++j)
    if (!right_null[static_cast<size_t>(j)]) ++start[ids[1]->Value(j) + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<int64_t> rows(static_cast<size_t>(start.back()));
  std::vector<int64_t> fill(start.begin(), start.end() - 1);
  for (int64_t j = 0; j < right.height(); ++j)
    if (!right_null[static_cast<size_t>(j)]) rows[static_cast<size_t>(fill[ids[1]->Value(j)]++)] = j;

  auto matches = [&](int64_t i) -> std::pair<int64_t, int64_t> {
    if (left_null[static_cast<size_t>(i)]) return {0, 0};
    const uint32_t id = ids[0]->Value(i);
    return {start[id], start[id + 1]};
  };
  Pairs pairs;
  if (n.how == JoinHow::Left || n.how == JoinHow::Inner) {
    pairs = matched_pairs(left.height(), n.how == JoinHow::Left, rows, matches);
  } else {
    std::vector<bool> right_used(static_cast<size_t>(right.height()), false);
    for (int64_t i = 0; i < left.height(); ++i) {
      auto [from, to] = matches(i);
      if (n.how == JoinHow::Semi || n.how == JoinHow::Anti) {
        if ((from < to) == (n.how == JoinHow::Semi)) pairs.left.push_back(i);
        continue;
      }
      if (from == to) {
        pairs.left.push_back(i);
        pairs.right.push_back(kNoRow);
      }
      for (int64_t k = from; k < to; ++k) {
        pairs.left.push_back(i);
        pairs.right.push_back(rows[static_cast<size_t>(k)]);
        right_used[static_cast<size_t>(rows[static_cast<size_t>(k)])] = true;
      }
    }
    if (n.how == JoinHow::Full)
      for (int64_t j = 0; j < right.height(); ++j)
        if (!right_used[static_cast<size_t>(j)]) {
          pairs.left.push_back(kNoRow);
          pairs.right.push_back(j);
        }
  }
  if (n.how == JoinHow::Semi || n.how == JoinHow::Anti) return assemble(left, right, pairs, {}, n.suffix, false);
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

// The as-of key as numbers that order like the key: integers and temporal
// counts as i64, anything else numeric as f64.
template <typename T>
Result<std::vector<T>> key_numbers(const Series& key, const std::shared_ptr<arrow::DataType>& as) {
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
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(data), as));
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(Series("", cast.chunked_array())));
  using ArrayType = typename arrow::CTypeTraits<T>::ArrayType;
  const auto& typed = static_cast<const ArrayType&>(*array);
  std::vector<T> out(static_cast<size_t>(typed.length()));
  for (int64_t i = 0; i < typed.length(); ++i) out[static_cast<size_t>(i)] = typed.Value(i);
  return out;
}

// For every left row the right row it takes (kNoRow: none). The right
// rows of each group are ordered by key, stably, so that among equal keys
// the last right row wins; a group already in order (a right table sorted
// by time) is not sorted again. Lookups are binary searches over each
// group's keys, held contiguously, a piece of the left rows per task.
template <typename T>
Result<std::vector<int64_t>> asof_partners(const Series& lkey, const Series& rkey,
                                           const std::shared_ptr<arrow::DataType>& as,
                                           const std::vector<uint32_t>& lgroup, const std::vector<uint32_t>& rgroup,
                                           const std::vector<bool>& lnull, const std::vector<bool>& rnull,
                                           uint32_t groups, bool allow_equal) {
  BRUMO_ASSIGN_OR_RETURN(auto lv, key_numbers<T>(lkey, as));
  BRUMO_ASSIGN_OR_RETURN(auto rv, key_numbers<T>(rkey, as));
  std::vector<int64_t> start(static_cast<size_t>(groups) + 1, 0);
  for (size_t j = 0; j < rv.size(); ++j)
    if (!rnull[j]) ++start[rgroup[j] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<int64_t> rows(static_cast<size_t>(start.back()));
  {
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (size_t j = 0; j < rv.size(); ++j)
      if (!rnull[j]) rows[static_cast<size_t>(fill[rgroup[j]]++)] = static_cast<int64_t>(j);
  }
  auto by_key = [&](int64_t a, int64_t b) { return rv[static_cast<size_t>(a)] < rv[static_cast<size_t>(b)]; };
  parallel_ranges(groups, 16, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) {
      auto first = rows.begin() + start[g], last = rows.begin() + start[g + 1];
      if (!std::is_sorted(first, last, by_key)) std::stable_sort(first, last, by_key);
    }
  });
  std::vector<T> keys(rows.size());
  parallel_ranges(rows.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) keys[k] = rv[static_cast<size_t>(rows[k])];
  });
  std::vector<int64_t> partner(lv.size(), kNoRow);
  parallel_ranges(lv.size(), 1 << 14, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (lnull[i]) continue;
      const auto g = lgroup[i];
      const auto first = keys.begin() + start[g], last = keys.begin() + start[g + 1];
      const auto after = allow_equal ? std::upper_bound(first, last, lv[i]) : std::lower_bound(first, last, lv[i]);
      if (after != first) partner[i] = rows[static_cast<size_t>(start[g] + (after - first) - 1)];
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
  uint32_t groups = 1;
  std::vector<uint32_t> lgroup(static_cast<size_t>(left.height()), 0), rgroup(static_cast<size_t>(right.height()), 0);
  if (!lk.empty()) {
    BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({lk, rk}, &groups));
    for (int64_t i = 0; i < left.height(); ++i) lgroup[static_cast<size_t>(i)] = ids[0]->Value(i);
    for (int64_t j = 0; j < right.height(); ++j) rgroup[static_cast<size_t>(j)] = ids[1]->Value(j);
  }
  lk.push_back(lon);
  rk.push_back(ron);
  auto lnull = has_null_key(lk, left.height());
  auto rnull = has_null_key(rk, right.height());
  bool lt = arrow::is_temporal(lon.type()->id()), rt = arrow::is_temporal(ron.type()->id());
  if (lt != rt || (lt && !lon.type()->Equals(*ron.type())))
    return BrumoErr::Err("datatypes of join keys don't match - `" + lon.type()->ToString() + "` and `" +
                         ron.type()->ToString() + "`");
  bool floats = arrow::is_floating(lon.type()->id()) || arrow::is_floating(ron.type()->id());
  auto partners = floats ? asof_partners<double>(lon, ron, arrow::float64(), lgroup, rgroup, lnull, rnull, groups,
                                                 n.allow_equal)
                         : asof_partners<int64_t>(lon, ron, arrow::int64(), lgroup, rgroup, lnull, rnull, groups,
                                                  n.allow_equal);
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
