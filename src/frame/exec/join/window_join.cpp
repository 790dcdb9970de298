// The window join of two collected tables: for every row of the first
// table, the rows of the second in the row's time window (same by values,
// time from the row's start, inclusive, to its end, exclusive), or their
// aggregates. The second table is sorted by group and time once; each
// window's first and last row are found by binary search within its group,
// so only rows inside windows are ever gathered. Very large expansions run
// in batches of windows.
#include "frame/exec/join/window_join.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/join/join_rows.h"
#include "frame/expr/lazy_frame.h"
#include "frame/kernels/row_groups.h"

namespace brumo::frame {
namespace {


namespace cp = arrow::compute;

constexpr uint64_t kExpansionLimit = 200'000'000;

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.message()); }


// One time value per row in a form that orders like the column: floats as
// doubles, everything else (integers, dates, date-times, durations, times)
// as 64-bit counts; missing values marked.
struct Times {
  bool floating = false;
  std::vector<int64_t> counts;
  std::vector<double> reals;
  std::vector<bool> valid;
  bool less(size_t i, const Times& other, size_t j) const {
    return floating ? reals[i] < other.reals[j] : counts[i] < other.counts[j];
  }
};

Result<Times> times_of(const Series& column, const std::shared_ptr<arrow::DataType>& as_type) {
  BRUMO_TRY(ensure_compute());
  auto data = column.data();
  if (!data->type()->Equals(*as_type)) {
    auto cast = cp::Cast(arrow::Datum(data), as_type);
    if (!cast.ok()) return arrow_err(cast.status());
    data = cast->chunked_array();
  }
  Times t;
  t.floating = arrow::is_floating(as_type->id());
  if (!t.floating && (as_type->id() == arrow::Type::DATE32 || as_type->id() == arrow::Type::TIME32)) {
    auto narrow = cp::Cast(arrow::Datum(data), arrow::int32());
    if (!narrow.ok()) return arrow_err(narrow.status());
    data = narrow->chunked_array();
  }
  auto numbers = cp::Cast(arrow::Datum(data), t.floating ? arrow::float64() : arrow::int64());
  if (!numbers.ok()) return BrumoErr::Err("wj: the time values of '" + column.name() + "' have no order");
  for (const auto& chunk : numbers->chunked_array()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      t.valid.push_back(chunk->IsValid(i));
      if (t.floating)
        t.reals.push_back(static_cast<const arrow::DoubleArray&>(*chunk).Value(i));
      else
        t.counts.push_back(static_cast<const arrow::Int64Array&>(*chunk).Value(i));
    }
  }
  return t;
}

Result<Series> column_of(const DataFrame& df, const std::string& name) {
  auto c = df.column(name);
  if (!c) return BrumoErr::Err("unable to find column \"" + name + "\"");
  return *c;
}

Result<std::shared_ptr<arrow::Array>> int64_array(const std::vector<int64_t>& values,
                                                  const std::vector<bool>* valid = nullptr) {
  arrow::Int64Builder b;
  if (valid == nullptr) {
    if (auto st = b.AppendValues(values); !st.ok()) return arrow_err(st);
  } else {
    if (auto st = b.AppendValues(values, *valid); !st.ok()) return arrow_err(st);
  }
  std::shared_ptr<arrow::Array> out;
  if (auto st = b.Finish(&out); !st.ok()) return arrow_err(st);
  return out;
}

// The table's rows at the positions (a missing position gives a row of nulls).
Result<std::vector<Series>> take_rows(const DataFrame& df, const std::shared_ptr<arrow::Array>& rows,
                                             const std::vector<std::string>& skip) {
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(df));
  std::vector<Series> out;
  for (const auto& column : plain.columns()) {
    if (std::find(skip.begin(), skip.end(), column.name()) != skip.end()) continue;
    auto taken = cp::Take(arrow::Datum(column.data()), arrow::Datum(rows));
    if (!taken.ok()) return arrow_err(taken.status());
    out.emplace_back(column.name(), taken->chunked_array());
  }
  return out;
}

struct Window {
  int64_t row;  // of the first table
  int64_t first, last;  // rows of the sorted second table, both included
};

struct Pairs {
  std::vector<int64_t> idx0, idx1;
};

Pairs expand(const std::vector<Window>& windows, size_t from, size_t to) {
  Pairs p;
  for (size_t w = from; w < to; ++w)
    for (int64_t r = windows[w].first; r <= windows[w].last; ++r) {
      p.idx0.push_back(windows[w].row);
      p.idx1.push_back(r);
    }
  return p;
}

// The fetched rows of the pairs: idx0, idx1, then the second table's
// columns (less those in `skip`).
Result<DataFrame> fetch(const Pairs& p, const DataFrame& sorted, const std::vector<std::string>& skip) {
  BRUMO_ASSIGN_OR_RETURN(auto idx0, int64_array(p.idx0));
  BRUMO_ASSIGN_OR_RETURN(auto idx1, int64_array(p.idx1));
  std::vector<Series> columns{Series("idx0", idx0), Series("idx1", idx1)};
  BRUMO_ASSIGN_OR_RETURN(auto rest, take_rows(sorted, idx1, skip));
  for (auto& c : rest)
    if (c.name() != "idx0" && c.name() != "idx1") columns.push_back(std::move(c));
  auto df = DataFrame::from_columns(columns);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  return *df;
}

Result<DataFrame> aggregate(const DataFrame& fetched, const std::vector<Expr>& aggs) {
  auto out = LazyFrame::scan(fetched).group_by({col("idx0")}, aggs, /*maintain_order=*/false).collect();
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return *out;
}

// The rows of `table` (keyed by its int64 column "idx0") that belong to each
// of n first-table rows; -1 where none does.
Result<std::vector<int64_t>> rows_by_idx0(const DataFrame& table, int64_t n) {
  std::vector<int64_t> at(static_cast<size_t>(n), -1);
  BRUMO_ASSIGN_OR_RETURN(auto key, column_of(table, "idx0"));
  BRUMO_ASSIGN_OR_RETURN(auto keys, key.combined());
  auto cast = cp::Cast(keys, arrow::int64());
  if (!cast.ok()) return arrow_err(cast.status());
  const auto key_array = cast->make_array();
  const auto& values = static_cast<const arrow::Int64Array&>(*key_array);
  for (int64_t r = 0; r < values.length(); ++r)
    if (values.IsValid(r) && values.Value(r) >= 0 && values.Value(r) < n) at[static_cast<size_t>(values.Value(r))] = r;
  return at;
}

// Where each group of the second table comes when the table is sorted on
// its by columns, nulls first: its first rows' keys sorted as a small
// table. Groups without rows there are never looked up.
Result<std::vector<uint32_t>> group_ranks(const std::vector<Series>& keys, const std::vector<uint32_t>& ids,
                                          uint32_t groups) {
  std::vector<uint32_t> rank(groups, 0);
  if (keys.empty()) return rank;
  std::vector<int64_t> first_row(groups, -1);
  std::vector<int64_t> firsts;
  for (size_t r = 0; r < ids.size(); ++r)
    if (first_row[ids[r]] < 0) {
      first_row[ids[r]] = static_cast<int64_t>(r);
      firsts.push_back(static_cast<int64_t>(r));
    }
  std::vector<Series> columns;
  std::vector<Expr> sort_keys;
  for (size_t k = 0; k < keys.size(); ++k) {
    BRUMO_ASSIGN_OR_RETURN(auto taken, frame::take_rows(keys[k], firsts));
    columns.push_back(taken.rename("k" + std::to_string(k)));
    sort_keys.push_back(col("k" + std::to_string(k)));
  }
  std::vector<int64_t> positions(firsts.size());
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int64_t>(i);
  BRUMO_ASSIGN_OR_RETURN(auto position_column, int64_array(positions));
  columns.emplace_back("position", position_column);
  auto small = DataFrame::from_columns(columns);
  if (!small.ok()) return BrumoErr::Err(small.error().message());
  auto sorted = LazyFrame::scan(*small).sort(sort_keys, std::vector<bool>(sort_keys.size(), false), false).collect();
  if (!sorted.ok()) return BrumoErr::Err(sorted.error().message());
  BRUMO_ASSIGN_OR_RETURN(auto order_column, column_of(*sorted, "position"));
  BRUMO_ASSIGN_OR_RETURN(auto order, order_column.combined());
  const auto& order_values = static_cast<const arrow::Int64Array&>(*order);
  for (int64_t i = 0; i < order_values.length(); ++i)
    rank[ids[static_cast<size_t>(firsts[static_cast<size_t>(order_values.Value(i))])]] = static_cast<uint32_t>(i);
  return rank;
}

// The second table's rows in sorted order: by the rank of their group
// (a counting sort, which places each row's time beside it), then by time
// with missing times first, equal keys in their original order. A group
// whose placed times are already in order is left as it is.
std::vector<int64_t> sorted_order(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& rank,
                                  const Times& times) {
  const size_t n = ids.size();
  ScratchVector<uint32_t> ranked(n);
  parallel_ranges(n, 1 << 16, [&](size_t from, size_t to) {
    for (size_t r = from; r < to; ++r) ranked[r] = rank[ids[r]];
  });
  ScratchVector<int64_t> counts(times.floating ? 0 : n);
  ScratchVector<double> reals(times.floating ? n : 0);
  ScratchVector<uint8_t> valid(n);
  const auto by_rank = rows_by_id(ranked, static_cast<uint32_t>(rank.size()), [&](size_t at, size_t row) {
    valid[at] = times.valid[row] ? 1 : 0;
    if (times.floating)
      reals[at] = times.reals[row];
    else
      counts[at] = times.counts[row];
  });
  const auto& start = by_rank.start;
  std::vector<int64_t> order(n);
  parallel_ranges(n, 1 << 16, [&](size_t from, size_t to) {
    for (size_t r = from; r < to; ++r) order[r] = by_rank.rows[r];
  });
  // Placed row k comes rightly after row k - 1.
  const auto follows = [&](size_t k) {
    if (valid[k] != valid[k - 1]) return valid[k] != 0;
    if (!valid[k]) return true;
    return times.floating ? !(reals[k] < reals[k - 1]) : !(counts[k] < counts[k - 1]);
  };
  const auto before = [&](int64_t a, int64_t b) {
    const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
    if (times.valid[ua] != times.valid[ub]) return !times.valid[ua];
    return times.valid[ua] && times.less(ua, times, ub);
  };
  parallel_ranges(rank.size(), 16, [&](size_t from, size_t to) {
    for (size_t g = from; g < to; ++g) {
      const auto first = static_cast<size_t>(start[g]), last = static_cast<size_t>(start[g + 1]);
      size_t k = first + 1;
      while (k < last && follows(k)) ++k;
      if (k < last) std::stable_sort(order.begin() + start[g], order.begin() + start[g + 1], before);
    }
  });
  return order;
}

// The second table's columns that the aggregations read, or nothing when
// a selector may read any of them.
void collect_columns(const Expr& e, std::vector<std::string>& names, bool& any) {
  const auto& node = e.node();
  switch (node.kind) {
    case ExprKind::Column:
      if (node.name == "*" || (!node.name.empty() && node.name.front() == '^')) any = true;
      names.push_back(node.name);
      break;
    case ExprKind::Columns:
      for (const auto& n : node.names) names.push_back(n);
      break;
    case ExprKind::Wildcard:
    case ExprKind::Regex:
    case ExprKind::Exclude: any = true; break;
    default: break;
  }
  for (const auto& in : node.inputs) collect_columns(in, names, any);
  for (const auto& in : node.partition_by) collect_columns(in, names, any);
  for (const auto& in : node.order_by) collect_columns(in, names, any);
  for (const auto& branch : node.branches) {
    collect_columns(branch.condition, names, any);
    collect_columns(branch.then, names, any);
  }
}

std::optional<std::vector<std::string>> columns_used(const std::vector<Expr>& aggs) {
  std::vector<std::string> names;
  bool any = false;
  for (const auto& e : aggs) collect_columns(e, names, any);
  if (any) return std::nullopt;
  return names;
}

// The columns at the given rows, a column per task.
Result<std::vector<Series>> gather(std::vector<Series> columns, const std::vector<int64_t>& rows) {
  if (columns.empty()) return columns;
  auto df = DataFrame::from_columns(columns);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(*df));
  columns = plain.columns();
  std::vector<std::optional<BrumoErr>> failed(columns.size());
  parallel_for(columns.size(), [&](size_t c) {
    auto taken = frame::take_rows(columns[c], rows);
    if (!taken.ok()) {
      failed[c] = std::move(taken).error();
      return false;
    }
    columns[c] = std::move(*taken);
    return true;
  });
  for (auto& f : failed)
    if (f) return std::move(*f);
  return columns;
}

}  // namespace

namespace {

// Step 1. Groups numbered alike in both tables, from the second table as
// given (one group of every row without by columns).
struct Groups {
  std::vector<uint32_t> left, right;
  uint32_t count = 1;
  std::vector<Series> right_keys;
};

Result<Groups> shared_groups(const DataFrame& df0, const DataFrame& df1, const std::vector<std::string>& by) {
  const int64_t n0 = df0.height(), n1 = df1.height();
  Groups g;
  g.left.assign(static_cast<size_t>(n0), 0);
  g.right.assign(static_cast<size_t>(n1), 0);
  if (by.empty()) return g;
  std::vector<Series> k0;
  for (const auto& name : by) {
    BRUMO_ASSIGN_OR_RETURN(auto a, column_of(df0, name));
    BRUMO_ASSIGN_OR_RETURN(auto b, column_of(df1, name));
    k0.push_back(std::move(a));
    g.right_keys.push_back(std::move(b));
  }
  BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({k0, g.right_keys}, &g.count));
  for (int64_t i = 0; i < n0; ++i) g.left[static_cast<size_t>(i)] = ids[0]->Value(i);
  for (int64_t i = 0; i < n1; ++i) g.right[static_cast<size_t>(i)] = ids[1]->Value(i);
  return g;
}

// Step 2. The second table sorted on the by columns and then the time,
// nulls first: its rows put in order by their group's rank and their time,
// then only the columns the result or the aggregations use gathered.
struct SortedRight {
  DataFrame table;
  std::vector<uint32_t> group;  // of each sorted row
};

Result<SortedRight> sorted_right(const DataFrame& df1, const Groups& groups, const WindowJoin& join) {
  const int64_t n1 = df1.height();
  BRUMO_ASSIGN_OR_RETURN(auto unsorted_time, column_of(df1, join.time));
  BRUMO_ASSIGN_OR_RETURN(auto unsorted_times, times_of(unsorted_time, unsorted_time.type()));
  BRUMO_ASSIGN_OR_RETURN(auto rank, group_ranks(groups.right_keys, groups.right, groups.count));
  const std::vector<int64_t> order = sorted_order(groups.right, rank, unsorted_times);
  std::vector<std::string> wanted = join.by;
  wanted.push_back(join.time);
  const auto used = join.aggs.empty() ? std::nullopt : columns_used(join.aggs);
  std::vector<Series> sorted_columns;
  for (const auto& c : df1.columns())
    if (!used || std::find(wanted.begin(), wanted.end(), c.name()) != wanted.end() ||
        std::find(used->begin(), used->end(), c.name()) != used->end())
      sorted_columns.push_back(c);
  BRUMO_ASSIGN_OR_RETURN(sorted_columns, gather(std::move(sorted_columns), order));
  auto sorted_frame = DataFrame::from_columns(sorted_columns);
  if (!sorted_frame.ok()) return BrumoErr::Err(sorted_frame.error().message());
  SortedRight out{sorted_columns.empty() ? DataFrame() : std::move(*sorted_frame), std::vector<uint32_t>(static_cast<size_t>(n1))};
  for (int64_t r = 0; r < n1; ++r) out.group[static_cast<size_t>(r)] = groups.right[static_cast<size_t>(order[r])];
  return out;
}

// Step 3. Each first-table row's window in the sorted second table: its
// first row at or after start and its last row before end, found by binary
// search among its group's rows with a time (contiguous after the sort,
// nulls first). Rows of no group, without bounds or with an empty window
// have none.
struct Windows {
  std::vector<Window> list;
  uint64_t average = 0;  // rows per window, less one
  // Whether expanding every window to its rows stays within bounds.
  bool expandable() const {
    return static_cast<unsigned __int128>(list.size()) * average < kExpansionLimit;
  }
};

Result<Windows> find_windows(const DataFrame& df0, const SortedRight& sorted, const Groups& groups,
                             const WindowJoin& join) {
  const int64_t n0 = df0.height(), n1 = static_cast<int64_t>(sorted.group.size());
  BRUMO_ASSIGN_OR_RETURN(auto time_column, column_of(sorted.table, join.time));
  BRUMO_ASSIGN_OR_RETURN(auto start_column, column_of(df0, join.start));
  BRUMO_ASSIGN_OR_RETURN(auto end_column, column_of(df0, join.end));
  BRUMO_ASSIGN_OR_RETURN(auto times, times_of(time_column, time_column.type()));
  BRUMO_ASSIGN_OR_RETURN(auto starts, times_of(start_column, time_column.type()));
  BRUMO_ASSIGN_OR_RETURN(auto ends, times_of(end_column, time_column.type()));
  std::vector<int64_t> begin(groups.count, -1), stop(groups.count, -1);
  for (int64_t r = 0; r < n1; ++r) {
    if (!times.valid[static_cast<size_t>(r)]) continue;
    const uint32_t g = sorted.group[static_cast<size_t>(r)];
    if (begin[g] < 0) begin[g] = r;
    stop[g] = r + 1;
  }
  Windows windows;
  uint64_t covered = 0;
  for (int64_t i = 0; i < n0; ++i) {
    const size_t iu = static_cast<size_t>(i);
    const uint32_t g = groups.left[iu];
    if (g >= groups.count || begin[g] < 0 || !starts.valid[iu] || !ends.valid[iu]) continue;
    const auto lower = [&](const Times& bound) {
      int64_t lo = begin[g], hi = stop[g];
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (times.less(static_cast<size_t>(mid), bound, iu)) lo = mid + 1; else hi = mid;
      }
      return lo;
    };
    const int64_t first = lower(starts), last = lower(ends) - 1;
    if (first > last) continue;
    windows.list.push_back({i, first, last});
    covered += static_cast<uint64_t>(last - first);
  }
  windows.average = windows.list.empty() ? 0 : covered / windows.list.size();
  return windows;
}

// Step 4, one of three outputs. The names the first table's columns take:
// a second-table column of one of them, or ending in "_right", is left out.
struct LeftNames {
  std::vector<std::string> names;
  bool clash(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end() ||
           (name.size() >= 6 && name.compare(name.size() - 6, 6, "_right") == 0);
  }
};

Result<std::shared_ptr<arrow::Array>> every_row(int64_t n) {
  std::vector<int64_t> all(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) all[static_cast<size_t>(i)] = i;
  return int64_array(all);
}

// The rows of `table` at the first table's rows (idx0), nulls for rows
// without; `skip`'s columns left out.
Result<std::vector<Series>> per_left_row(const DataFrame& table, int64_t n0, const std::vector<std::string>& skip) {
  BRUMO_ASSIGN_OR_RETURN(auto at, rows_by_idx0(table, n0));
  std::vector<bool> valid(at.size());
  for (size_t k = 0; k < at.size(); ++k) valid[k] = at[k] >= 0;
  BRUMO_ASSIGN_OR_RETURN(auto positions, int64_array(at, &valid));
  return take_rows(table, positions, skip);
}

// 4a. Every window expanded at once and aggregated: the first table's rows
// with their windows' aggregates.
Result<std::vector<Series>> aggregates_per_row(const DataFrame& df0, const DataFrame& fetched, const WindowJoin& join) {
  const LeftNames left{df0.column_names()};
  BRUMO_ASSIGN_OR_RETURN(auto all_rows, every_row(df0.height()));
  std::vector<Series> out{Series("idx0", all_rows)};
  for (const auto& c : df0.columns()) out.push_back(c);
  BRUMO_ASSIGN_OR_RETURN(auto aggregated, aggregate(fetched, join.aggs));
  BRUMO_ASSIGN_OR_RETURN(auto columns, per_left_row(aggregated, df0.height(), {"idx0"}));
  for (auto& c : columns)
    if (!left.clash(c.name())) out.push_back(std::move(c));
  return out;
}

// 4b. Without aggregations: one row per (row, window row) pair, and one row
// of nulls for a row without a window.
Result<std::vector<Series>> rows_per_window(const DataFrame& df0, const DataFrame& fetched) {
  const LeftNames left{df0.column_names()};
  const int64_t n0 = df0.height();
  std::vector<int64_t> left_rows, right_rows;
  std::vector<bool> right_valid;
  BRUMO_ASSIGN_OR_RETURN(auto at, rows_by_idx0(fetched, n0));
  size_t pair = 0;
  const auto& idx0 = static_cast<const arrow::Int64Array&>(*fetched.column(0).data()->chunk(0));
  for (int64_t i = 0; i < n0; ++i) {
    if (at[static_cast<size_t>(i)] < 0) {
      left_rows.push_back(i), right_rows.push_back(0), right_valid.push_back(false);
      continue;
    }
    while (pair < static_cast<size_t>(idx0.length()) && idx0.Value(static_cast<int64_t>(pair)) == i) {
      left_rows.push_back(i), right_rows.push_back(static_cast<int64_t>(pair)), right_valid.push_back(true);
      ++pair;
    }
  }
  BRUMO_ASSIGN_OR_RETURN(auto left_positions, int64_array(left_rows));
  BRUMO_ASSIGN_OR_RETURN(auto right_positions, int64_array(right_rows, &right_valid));
  std::vector<Series> out;
  BRUMO_ASSIGN_OR_RETURN(auto idx0_column, int64_array(left_rows));
  out.emplace_back("idx0", idx0_column);
  BRUMO_ASSIGN_OR_RETURN(auto left_columns, take_rows(df0, left_positions, {}));
  for (auto& c : left_columns) out.push_back(std::move(c));
  BRUMO_ASSIGN_OR_RETURN(auto right_columns, take_rows(fetched, right_positions, {"idx0"}));
  for (auto& c : right_columns)
    if (!left.clash(c.name())) out.push_back(std::move(c));
  return out;
}

// 4c. Too many pairs to expand at once: batches of windows, each expanding
// to about the limit's pairs, of which only the aggregates are kept; a
// second-table column of a first-table name takes "_right".
Result<std::vector<Series>> aggregates_in_batches(const DataFrame& df0, const DataFrame& sorted,
                                                  const Windows& windows, const WindowJoin& join) {
  const std::vector<std::string> left_names = df0.column_names();
  const uint64_t count = windows.list.size();
  const uint64_t batch = std::max<uint64_t>(1, kExpansionLimit / std::max<uint64_t>(1, windows.average));
  std::vector<DataFrame> parts;
  for (uint64_t from = 0; from < count; from += batch) {
    const uint64_t to = std::min<uint64_t>(count, from + batch);
    BRUMO_ASSIGN_OR_RETURN(auto fetched, fetch(expand(windows.list, from, to), sorted, {}));
    BRUMO_ASSIGN_OR_RETURN(auto aggregated, aggregate(fetched, join.aggs));
    parts.push_back(std::move(aggregated));
  }
  std::vector<Series> out = df0.columns();
  if (parts.empty()) return out;
  std::vector<std::shared_ptr<arrow::Table>> tables;
  for (const auto& p : parts) tables.push_back(p.table());
  auto stacked = arrow::ConcatenateTables(tables);
  if (!stacked.ok()) return arrow_err(stacked.status());
  BRUMO_ASSIGN_OR_RETURN(auto columns, per_left_row(DataFrame(*stacked), df0.height(), {"idx0", "idx1"}));
  for (auto& c : columns) {
    const bool taken = std::find(left_names.begin(), left_names.end(), c.name()) != left_names.end();
    out.push_back(taken ? c.rename(c.name() + "_right") : std::move(c));
  }
  return out;
}

Result<DataFrame> frame_of(const std::vector<Series>& columns) {
  auto df = DataFrame::from_columns(columns);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  return std::move(*df);
}

}  // namespace

Result<DataFrame> window_join(const DataFrame& df0, const DataFrame& df1, const WindowJoin& join) {
  BRUMO_TRY(ensure_compute());
  BRUMO_TRY(check_right_height(df1.height()));
  BRUMO_ASSIGN_OR_RETURN(const Groups groups, shared_groups(df0, df1, join.by));
  BRUMO_ASSIGN_OR_RETURN(const SortedRight sorted, sorted_right(df1, groups, join));
  BRUMO_ASSIGN_OR_RETURN(const Windows windows, find_windows(df0, sorted, groups, join));
  if (windows.expandable()) {
    std::vector<std::string> key_names = join.by;
    key_names.push_back(join.time);
    BRUMO_ASSIGN_OR_RETURN(auto fetched, fetch(expand(windows.list, 0, windows.list.size()), sorted.table, key_names));
    BRUMO_ASSIGN_OR_RETURN(auto columns, join.aggs.empty() ? rows_per_window(df0, fetched)
                                                           : aggregates_per_row(df0, fetched, join));
    return frame_of(columns);
  }
  if (join.aggs.empty())
    return BrumoErr::EvalErr("wj requires aggregations when length '" + std::to_string(windows.list.size()) +
                             "' * avg_window_size '" + std::to_string(windows.average) + "' > '" +
                             std::to_string(kExpansionLimit) + "'");
  BRUMO_ASSIGN_OR_RETURN(auto columns, aggregates_in_batches(df0, sorted.table, windows, join));
  return frame_of(columns);
}

}  // namespace brumo::frame
