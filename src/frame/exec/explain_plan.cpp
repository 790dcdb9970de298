/*
 * Renders a lazy plan as indented text by recursing from its last step down to the scans, with
 * each helper returning a fragment or appending lines to one shared string. A column need travels
 * down with the recursion: nullopt stands for all columns, and input_need works out what a step
 * asks of its first input. A scan prints its files and columns, and for Parquet right under a
 * filter also what the filter lets the reading skip.
 */
#include "frame/exec/explain_plan.h"

#include <arrow/api.h>

#include <optional>

#include "frame/exec/scan/column_needs.h"
#include "frame/exec/scan/row_group_pruning.h"

namespace brumo::frame {
namespace {

void line(std::string& out, size_t indent, const std::string& text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", " : "") + quoted(names[i]);
  return out + "]";
}

// One file by name, two by both names, more by the first and the last.
std::string files_text(const std::vector<std::string>& paths) {
  // One path gives "a", two give 2 files: "a" "b", and three give 3 files: "a" ... "c". An empty
  // list gives 0 files with an empty name, as front() must not be called on it.
  if (paths.size() == 1) return quoted(paths[0]);
  std::string out = std::to_string(paths.size()) + " files: " + quoted(paths.empty() ? "" : paths.front());
  if (paths.size() > 2) out += " ...";
  if (paths.size() > 1) out += " " + quoted(paths.back());
  return out;
}

// An absent need and an empty one are opposites: nullopt reads all columns, while a need without
// names reads none and leaves just the number of rows.
std::string projection_text(const std::optional<ColumnNeed>& need) {
  if (!need) return "PROJECT ALL COLUMNS";
  if (need->names.empty()) return "PROJECT NO COLUMNS (row count only)";
  return "PROJECT " + std::to_string(need->names.size()) + (need->names.size() == 1 ? " COLUMN: " : " COLUMNS: ") +
         quoted_list(need->names);
}

std::string bound_text(const ColumnBound& bound) {
  auto value = [&](size_t i) -> std::string {
    // A bound with too few values, or with an unset one, prints a question mark instead of being
    // dereferenced.
    if (i >= bound.values.size() || !bound.values[i]) return "?";
    const auto& scalar = *bound.values[i];
    const bool text = scalar.type->id() == arrow::Type::STRING || scalar.type->id() == arrow::Type::LARGE_STRING;
    return text ? quoted(scalar.ToString()) : scalar.ToString();
  };
  const std::string column = "col(" + quoted(bound.column) + ")";
  switch (bound.op) {
    case BoundOp::Eq: return column + " == " + value(0);
    case BoundOp::Lt: return column + " < " + value(0);
    case BoundOp::LtEq: return column + " <= " + value(0);
    case BoundOp::Gt: return column + " > " + value(0);
    case BoundOp::GtEq: return column + " >= " + value(0);
    case BoundOp::Between: return column + " within [" + value(0) + ", " + value(1) + "]";
  }
  return column;
}

// The filter a scan applies as it reads, when the step right above the
// scan is a row-wise filter (the same choice collecting makes).
void scan_into(const PlanNode& scan, const std::optional<ColumnNeed>& need, const Expr* predicate, size_t indent,
               std::string& out) {
  line(out, indent, std::string(file_format_name(scan.format)) + " SCAN " + files_text(scan.paths));
  line(out, indent + 2, projection_text(need));
  // The predicate is null when the scan was reached other than straight from a filter.
  if (predicate == nullptr || scan.format != FileFormat::Parquet) return;
  if (scan.paths.size() > 1 && row_wise_predicate(*predicate))
    line(out, indent + 2, "SELECTION: " + predicate->to_string() + ", file by file as each is read");
  // Independent of the selection line above, so a scan of several files can print both.
  const auto bounds = prunable_bounds(*predicate);
  if (bounds.empty()) return;
  std::string text = "ROW GROUPS SKIPPED BY STATISTICS UNLESS: [";
  for (size_t i = 0; i < bounds.size(); ++i) text += (i > 0 ? ", " : "") + bound_text(bounds[i]);
  line(out, indent + 2, text + "]");
}

// Walks the plan as collecting runs it, handing each step's column needs
// down to its inputs.
void explain_into(const LazyFrame& plan, const std::optional<ColumnNeed>& need, size_t indent, std::string& out) {
  const PlanNode& n = plan.node();
  switch (n.kind) {
    case PlanKind::DataFrameScan: {
      const auto names = n.df.column_names();
      line(out, indent, "DF " + std::to_string(names.size()) + " COLUMNS, " + std::to_string(n.df.height()) + " ROWS");
      line(out, indent + 2, need ? projection_text(need) : "PROJECT ALL COLUMNS");
      return;
    }
    case PlanKind::FileScan: scan_into(n, need, nullptr, indent, out); return;
    case PlanKind::Concat: {
      // The pieces get a copy with as_stored emptied, which leaves the caller's need as it was.
      std::optional<ColumnNeed> piece_need = need;
      if (piece_need) piece_need->as_stored.clear();
      line(out, indent, "UNION");
      for (size_t i = 0; i < n.inputs.size(); ++i) {
        line(out, indent + 2, "PLAN " + std::to_string(i) + ":");
        explain_into(n.inputs[i], piece_need, indent + 4, out);
      }
      line(out, indent, "END UNION");
      return;
    }
    case PlanKind::Join: {
      const std::string how = join_how_name(n.how);
      line(out, indent, how + " JOIN:");
      for (size_t i = 0; i < n.inputs.size() && i < 2; ++i) {
        const auto& keys = i == 0 ? n.keys : n.right_keys;
        std::string on;
        for (size_t k = 0; k < keys.size(); ++k) on += (k > 0 ? ", " : "") + keys[k].to_string();
        line(out, indent, std::string(i == 0 ? "LEFT" : "RIGHT") + " PLAN ON: [" + on + "]");
        // The need from above stops at a join: each side starts again from all columns, and steps
        // further down may narrow it.
        explain_into(n.inputs[i], std::nullopt, indent + 2, out);
      }
      line(out, indent, "END " + how + " JOIN");
      return;
    }
    default: break;
  }
  // The remaining kinds print their own text and then follow their first input alone; a step
  // without inputs ends the walk.
  line(out, indent, plan_step_text(n));
  if (n.inputs.empty()) return;
  const auto input_needs = input_need(n, need);
  const PlanNode& input = n.inputs[0].node();
  // The filter's own line is already out, so its scan is printed here with the condition in hand.
  // With several conditions, or another step in between, the scan is reached through the recursion
  // and shows no selection or skipping.
  if (n.kind == PlanKind::Filter && n.exprs.size() == 1 && input.kind == PlanKind::FileScan) {
    scan_into(input, input_needs, &n.exprs[0], indent + 2, out);
    return;
  }
  explain_into(n.inputs[0], input_needs, indent + 2, out);
}

}  // namespace

std::string explain_plan(const LazyFrame& plan) {
  std::string out;
  explain_into(plan, std::nullopt, 0, out);
  // Each line ends in a newline, so the last one is taken off.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace brumo::frame
