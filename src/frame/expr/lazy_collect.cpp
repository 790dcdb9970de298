// Running a plan: each node over the table its input gives, from the scans
// at the leaves up to the top node.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <new>
#include <unordered_map>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/memory_budget.h"
#include "frame/column/parallel.h"
#include "frame/exec/filter/update_where.h"
#include "frame/exec/scan/column_needs.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/expr/lazy_frame.h"
#include "frame/kernels/row_groups.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;

// A table's column names are distinct: two outputs of one name (say two
// aggregations of the same column without new names) are refused.
Status distinct_names(const std::vector<Series>& columns) {
  std::unordered_map<std::string_view, int> seen;
  for (const auto& c : columns)
    if (seen[c.name()]++ == 1) return BrumoErr::Err("column with name '" + c.name() + "' has more than one occurrence");
  return Status();
}

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// from_columns refuses repeated names as distinct_names does.
Result<DataFrame> frame_of(const std::vector<Series>& columns, int64_t height) {
  if (columns.empty()) {
    auto table = arrow::Table::Make(arrow::schema({}), std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, height);
    return DataFrame(table);
  }
  return DataFrame::from_columns(columns);
}

Result<DataFrame> run_select(const DataFrame& df, const std::vector<Expr>& exprs) {
  BRUMO_ASSIGN_OR_RETURN(auto outputs, evaluate_exprs(exprs, df, /*columns_as_stored=*/true));
  BRUMO_ASSIGN_OR_RETURN(auto height, select_height(outputs));
  BRUMO_ASSIGN_OR_RETURN(outputs, broadcast_outputs(std::move(outputs), height));
  return frame_of(outputs, height);
}

// New columns replace same-named ones where they stand; others go last.
// Updates of a column under a condition, each through its selection, when
// no other output could take the same name (a selector, another output of
// that name): the rest are evaluated together as usual.
Result<std::vector<Series>> with_columns_outputs(const DataFrame& df, const std::vector<Expr>& exprs) {
  std::vector<std::string> names;
  for (const auto& e : exprs) {
    names.push_back(e.output_name());
    if (names.back().empty()) return evaluate_exprs(exprs, df, /*columns_as_stored=*/true);
  }
  std::vector<Series> updated;
  std::vector<Expr> rest;
  for (size_t i = 0; i < exprs.size(); ++i) {
    const bool unique = std::count(names.begin(), names.end(), names[i]) == 1;
    auto s = unique ? update_where(exprs[i], df) : std::nullopt;
    if (s)
      updated.push_back(std::move(*s));
    else
      rest.push_back(exprs[i]);
  }
  if (updated.empty()) return evaluate_exprs(exprs, df, /*columns_as_stored=*/true);
  std::vector<Series> outputs;
  if (!rest.empty()) { BRUMO_ASSIGN_OR_RETURN(outputs, evaluate_exprs(rest, df, /*columns_as_stored=*/true)); }
  for (auto& s : updated) outputs.push_back(std::move(s));
  return outputs;
}

Result<DataFrame> run_with_columns(const DataFrame& df, const std::vector<Expr>& exprs) {
  BRUMO_ASSIGN_OR_RETURN(auto outputs, with_columns_outputs(df, exprs));
  int64_t height = df.width() == 0 ? 0 : df.height();
  if (df.width() == 0) { BRUMO_ASSIGN_OR_RETURN(height, select_height(outputs)); }
  BRUMO_ASSIGN_OR_RETURN(outputs, broadcast_outputs(std::move(outputs), height));
  std::vector<Series> columns = df.columns();
  for (auto& s : outputs) {
    auto at = std::find_if(columns.begin(), columns.end(), [&](const Series& c) { return c.name() == s.name(); });
    if (at != columns.end())
      *at = std::move(s);
    else
      columns.push_back(std::move(s));
  }
  return frame_of(columns, height);
}

DataFrame run_slice(const DataFrame& df, int64_t offset, std::optional<int64_t> length) {
  auto [start, count] = slice_bounds(df.height(), offset, length);
  return DataFrame(df.table()->Slice(start, count));
}

Result<DataFrame> run_distinct(const DataFrame& df, const std::vector<std::string>& subset) {
  std::vector<Series> keys;
  if (subset.empty()) {
    keys = df.columns();
  } else {
    for (const auto& name : subset) {
      auto c = df.column(name);
      if (!c) return missing_column(name, df.column_names());
      keys.push_back(*c);
    }
  }
  if (keys.empty()) return df;
  uint32_t count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({keys}, &count));
  // Groups are numbered by first appearance: a row is the first of its
  // group exactly when its id is the next unseen one.
  arrow::Int64Builder keep;
  uint32_t next = 0;
  for (int64_t i = 0; i < ids[0]->length(); ++i)
    if (ids[0]->Value(i) == next) {
      FRAME_RETURN_NOT_OK(keep.Append(i));
      ++next;
    }
  FRAME_ASSIGN_OR_RETURN(auto idx, keep.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(df.table(), idx));
  return DataFrame(out.table());
}

Result<DataFrame> run_drop(const DataFrame& df, const std::vector<std::string>& names) {
  auto all = df.column_names();
  for (const auto& name : names)
    if (!contains(all, name)) return missing_column(name, all);
  std::vector<Series> kept;
  for (const auto& c : df.columns())
    if (!contains(names, c.name())) kept.push_back(c);
  return frame_of(kept, df.height());
}

Result<DataFrame> run_rename(const DataFrame& df, const PlanNode& n) {
  if (n.names.size() != n.new_names.size())
    return BrumoErr::Err("rename takes as many new names as old ones");
  auto all = df.column_names();
  for (const auto& name : n.names)
    if (!contains(all, name)) return missing_column(name, all);
  std::vector<Series> columns;
  std::vector<std::string> seen;
  for (const auto& c : df.columns()) {
    auto at = std::find(n.names.begin(), n.names.end(), c.name());
    std::string name = at == n.names.end() ? c.name() : n.new_names[static_cast<size_t>(at - n.names.begin())];
    if (contains(seen, name)) return BrumoErr::Err("duplicate column name \"" + name + "\" after rename");
    seen.push_back(name);
    columns.push_back(c.rename(name));
  }
  return frame_of(columns, df.height());
}

// Steps that read text views as they are stored, or make them plain only
// for the rows they evaluate.
bool reads_views(PlanKind kind) {
  switch (kind) {
    case PlanKind::Filter:
    case PlanKind::Select:
    case PlanKind::WithColumns:
    case PlanKind::GroupBy:
    case PlanKind::Slice:
    case PlanKind::Drop:
    case PlanKind::Rename:
    case PlanKind::Join:
    case PlanKind::Sort: return true;
    default: return false;
  }
}

Result<DataFrame> run(const LazyFrame& plan, const std::optional<ColumnNeed>& need, bool views);

// Whether a select only picks and renames columns: it keeps every row
// as it is, so it may as well come after a slice.
bool picks_columns(const std::vector<Expr>& exprs) {
  const auto picks = [](const auto& self, const Expr& e) -> bool {
    switch (e.kind()) {
      case ExprKind::Column:
      case ExprKind::Columns:
      case ExprKind::Wildcard: return true;
      case ExprKind::Alias: return e.node().inputs.size() == 1 && self(self, e.node().inputs[0]);
      default: return false;
    }
  };
  return std::all_of(exprs.begin(), exprs.end(), [&](const Expr& e) { return picks(picks, e); });
}

// The rows a slice keeps of a sort, under a select that only picks
// columns and a filter that works row by row (which gives the same rows
// before the sort as after it): only the rows the slice keeps are put in
// order. Nothing for other plans.
std::optional<Result<DataFrame>> limited_sort(const LazyFrame& plan, const std::optional<ColumnNeed>& need) {
  const PlanNode& n = plan.node();
  if (!n.length || *n.length < 0 || n.offset == INT64_MIN) return std::nullopt;
  const bool from_end = n.offset < 0;
  // The rows of the sort the slice may reach: the first offset + length,
  // or the last -offset.
  if (!from_end && *n.length > INT64_MAX - n.offset) return std::nullopt;
  const int64_t limit = from_end ? -n.offset : n.offset + *n.length;
  const PlanNode* select = nullptr;
  const PlanNode* filter = nullptr;
  const LazyFrame* below = &n.inputs[0];
  std::optional<ColumnNeed> below_need = input_need(n, need);
  if (below->kind() == PlanKind::Select && !below->node().inputs.empty() && picks_columns(below->node().exprs)) {
    select = &below->node();
    below_need = input_need(*select, below_need);
    below = &select->inputs[0];
  }
  if (below->kind() == PlanKind::Filter && below->node().exprs.size() == 1 && !below->node().inputs.empty() &&
      row_wise_predicate(below->node().exprs[0])) {
    filter = &below->node();
    below_need = input_need(*filter, below_need);
    below = &filter->inputs[0];
  }
  if (below->kind() != PlanKind::Sort || below->node().inputs.empty()) return std::nullopt;
  const PlanNode& sort = below->node();
  const auto sort_need = input_need(sort, below_need);
  // A row-wise filter under the sort keeps the same rows as one over it
  // (one right over files is left to the scan, which filters file by file).
  const LazyFrame* source = &sort.inputs[0];
  auto source_need = sort_need;
  if (filter == nullptr && source->kind() == PlanKind::Filter && source->node().exprs.size() == 1 &&
      !source->node().inputs.empty() && source->node().inputs[0].kind() != PlanKind::FileScan &&
      row_wise_predicate(source->node().exprs[0])) {
    filter = &source->node();
    source_need = input_need(*filter, sort_need);
    source = &filter->inputs[0];
  }
  const auto result = [&]() -> Result<DataFrame> {
    BRUMO_ASSIGN_OR_RETURN(auto df, run(*source, source_need, reads_views(PlanKind::Sort)));
    std::optional<Result<DataFrame>> limited;
    if (filter != nullptr) limited = run_sort_of_filter(df, filter->exprs[0], sort, limit, from_end, sort_need);
    if (!limited && filter != nullptr) { BRUMO_ASSIGN_OR_RETURN(df, run_filter(df, filter->exprs[0], sort_need)); }
    BRUMO_ASSIGN_OR_RETURN(auto sorted, limited ? std::move(*limited) : run_sort(df, sort, limit, from_end));
    sorted = run_slice(sorted, n.offset, n.length);
    if (select != nullptr) return run_select(sorted, select->exprs);
    return sorted;
  };
  return result();
}

Result<DataFrame> run_step(const LazyFrame& plan, const std::optional<ColumnNeed>& need) {
  const PlanNode& n = plan.node();
  if (n.kind == PlanKind::Filter && n.exprs.size() == 1 && n.inputs[0].kind() == PlanKind::FileScan &&
      n.inputs[0].node().format == FileFormat::Parquet) {
    // A filter right over Parquet files tells the scan which row groups it
    // would drop whole.
    const auto bounds = prunable_bounds(n.exprs[0]);
    const auto scan_need = input_need(n, need);
    const auto* columns = scan_need ? &scan_need->names : nullptr;
    const PlanNode& scan = n.inputs[0].node();
    if (scan.paths.size() > 1 && row_wise_predicate(n.exprs[0])) {
      if (auto df = filter_each_file(scan, n.exprs[0], columns, bounds)) return std::move(*df);
    }
    if (!bounds.empty()) {
      BRUMO_ASSIGN_OR_RETURN(auto df, read_files(scan.format, scan.paths, columns, &bounds));
      return run_filter(df, n.exprs[0], need);
    }
  }
  if (n.kind == PlanKind::GroupBy) {
    if (auto df = group_each_file(n)) return std::move(*df);
  }
  if (n.kind == PlanKind::Slice)
    if (auto sorted = limited_sort(plan, need)) return std::move(*sorted);
  BRUMO_ASSIGN_OR_RETURN(auto df, run(n.inputs[0], input_need(n, need), reads_views(n.kind)));
  switch (n.kind) {
    case PlanKind::Filter:
      if (n.exprs.size() != 1) return BrumoErr::Err("a filter takes one predicate");
      return run_filter(df, n.exprs[0], need);
    case PlanKind::Select: return run_select(df, n.exprs);
    case PlanKind::WithColumns: return run_with_columns(df, n.exprs);
    case PlanKind::GroupBy: return group_by_frame(df, n);
    case PlanKind::Sort: return run_sort(df, n);
    case PlanKind::Slice: return run_slice(df, n.offset, n.length);
    case PlanKind::Join: {
      if (n.inputs.size() != 2) return BrumoErr::Err("a join takes two inputs");
      BRUMO_ASSIGN_OR_RETURN(auto right, run(n.inputs[1], std::nullopt, reads_views(PlanKind::Join)));
      return join_frames(df, right, n);
    }
    case PlanKind::Distinct: return run_distinct(df, n.names);
    case PlanKind::Drop: return run_drop(df, n.names);
    case PlanKind::Rename: return run_rename(df, n);
    case PlanKind::DataFrameScan:
    case PlanKind::FileScan:
    case PlanKind::Concat: break;
  }
  return BrumoErr::NotYetImplemented(std::string("plan step ") + plan_kind_name(n.kind));
}

// `need`: the columns the step above reads of this one's output (nullopt:
// every column), so that scans hand over no more than that. `views`: the
// step above takes text views as stored; else they come plain.
Result<DataFrame> run(const LazyFrame& plan, const std::optional<ColumnNeed>& need, bool views) {
  const PlanNode& n = plan.node();
  if (n.kind == PlanKind::DataFrameScan) return scan_frame(n.df, need, views);
  if (n.kind == PlanKind::FileScan) return read_files(n.format, n.paths, need ? &need->names : nullptr);
  if (n.kind == PlanKind::Concat) {
    std::vector<DataFrame> frames;
    // Pieces must agree on their layout: none keeps views as stored.
    std::optional<ColumnNeed> piece_need = need;
    if (piece_need) piece_need->as_stored.clear();
    for (const auto& input : n.inputs) {
      BRUMO_ASSIGN_OR_RETURN(auto f, run(input, piece_need, false));
      frames.push_back(std::move(f));
    }
    return concat_frames(frames);
  }
  if (n.inputs.empty()) return BrumoErr::Err(std::string("a ") + plan_kind_name(n.kind) + " step without an input");
  BRUMO_ASSIGN_OR_RETURN(auto df, run_step(plan, need));
  // Views a step passed on from its input, for a step above that wants
  // them plain.
  if (!views && reads_views(n.kind)) return without_views(df);
  return df;
}

}  // namespace

Result<DataFrame> LazyFrame::collect() const {
  BRUMO_TRY(ensure_compute());
  try {
    return run(*this, std::nullopt, true);
  } catch (const std::bad_alloc&) {
    // A result too large for memory fails the collect, never the process.
    return not_enough_memory();
  }
}

}  // namespace brumo::frame
