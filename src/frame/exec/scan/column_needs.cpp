/*
 * Works out, step by step down a plan, which columns a step must be given, and then cuts an
 * in-memory table to them. An empty optional means every column, and it is the answer whenever the
 * reads cannot be told, so a doubtful case costs extra columns and never loses one. Text views are
 * converted on the way out unless the caller or the need says to leave them.
 */
#include "frame/exec/scan/column_needs.h"

#include <arrow/api.h>

#include <algorithm>

#include "frame/column/view_columns.h"
#include "frame/exec/scan/expr_columns.h"

namespace brumo::frame {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the expressions' columns to the names already in the need; one expression whose reads
// cannot be listed gives up the whole list.
std::optional<ColumnNeed> reads_of(const std::vector<Expr>& exprs, ColumnNeed need) {
  for (const auto& e : exprs)
    if (!read_columns(e, need.names)) return std::nullopt;
  return need;
}

}  // namespace

std::optional<ColumnNeed> input_need(const PlanNode& step, const std::optional<ColumnNeed>& output_need) {
  switch (step.kind) {
    case PlanKind::GroupBy: {
      // Keys that are plain columns read nothing else of theirs: grouping
      // takes text views as they are.
      ColumnNeed others;
      // Plain keys are left out here, so that this list holds just the columns whose values are
      // read by something other than grouping.
      for (const auto& k : step.keys)
        if (k.kind() != ExprKind::Column && !read_columns(k, others.names)) return std::nullopt;
      for (const auto& e : step.exprs)
        if (!read_columns(e, others.names)) return std::nullopt;
      ColumnNeed need = others;
      for (const auto& k : step.keys) {
        if (k.kind() != ExprKind::Column) continue;
        if (!read_columns(k, need.names)) return std::nullopt;
        // Grouping by a and summing b needs both but keeps a as stored; if an aggregate also reads
        // a, it must come plain.
        if (!contains(others.names, k.node().name)) need.as_stored.push_back(k.node().name);
      }
      return need;
    }
    case PlanKind::Select: return reads_of(step.exprs, ColumnNeed{});
    case PlanKind::Filter:
    case PlanKind::Sort:
    case PlanKind::Slice: {
      if (!output_need) return std::nullopt;
      // These steps pass their input's columns through, so what is needed above is needed here
      // too. The as-stored list is not handed down.
      return reads_of(step.exprs, ColumnNeed{output_need->names, {}});
    }
    case PlanKind::WithColumns: {
      if (!output_need) return std::nullopt;
      // Columns the step makes are not needed of its input unless it reads them.
      ColumnNeed need;
      for (const auto& name : output_need->names) {
        bool made = false;
        for (const auto& e : step.exprs) made = made || e.output_name() == name;
        // With a and c needed and c made from b, a is kept here and b is added by the reads below.
        if (!made) need.names.push_back(name);
      }
      // Without a name it cannot be told which needed column the expression makes.
      for (const auto& e : step.exprs)
        if (e.output_name().empty()) return std::nullopt;
      return reads_of(step.exprs, std::move(need));
    }
    default: return std::nullopt;
  }
}

Result<DataFrame> scan_frame(const DataFrame& df, const std::optional<ColumnNeed>& need, bool views) {
  auto every_column = [&]() -> Result<DataFrame> { return views ? Result<DataFrame>(df) : without_views(df); };
  if (!need) return every_column();
  const auto& schema = *df.table()->schema();
  // Arrow gives a negative index for a name held by several fields as well as for a missing one,
  // so both get the whole table.
  for (const auto& name : need->names)
    if (schema.GetFieldIndex(name) < 0) return every_column();
  std::vector<Series> columns;
  for (int i = 0; i < df.width(); ++i) {
    const auto& name = schema.field(i)->name();
    if (!contains(need->names, name) && !(need->names.empty() && i == 0)) continue;
    Series column = df.column(i);
    if (!views && !contains(need->as_stored, name)) {
      auto plain = without_views(column);
      if (!plain.ok()) return plain.error();
      column = std::move(*plain);
    }
    columns.push_back(std::move(column));
  }
  // No column needed: the first one keeps the table's height.
  if (columns.empty()) return every_column();
  return DataFrame::from_columns(columns);
}

}  // namespace brumo::frame
