// The filter step: the rows for which the predicate holds, in their order;
// a null predicate drops its row. The kept rows are found as a selection,
// and only the columns the step above reads are gathered from it.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <memory>
#include <new>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/exec/filter/select_rows.h"
#include "frame/exec/gather/gather_selection.h"
#include "frame/exec/scan/column_needs.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"

namespace brumo::frame {
namespace cp = arrow::compute;

namespace {

// The predicate over the whole table at once, then Arrow's filter of every
// column: the way of a predicate the selection does not take, which also
// reports every failure as the user sees it.
Result<DataFrame> filter_at_once(const DataFrame& viewed, const Expr& predicate) {
  // Arrow's filter takes no text views.
  BRUMO_ASSIGN_OR_RETURN(auto df, without_views(viewed));
  BRUMO_ASSIGN_OR_RETURN(auto outputs, evaluate_exprs({predicate}, df));
  if (outputs.size() != 1) return BrumoErr::Err("a filter takes one predicate, got " + std::to_string(outputs.size()));
  Series mask = outputs[0];
  auto id = mask.type()->id();
  if (id != arrow::Type::BOOL && id != arrow::Type::NA)
    return BrumoErr::Err("filter predicate must be of type `Boolean`, got `" + mask.type()->ToString() + "`");
  if (mask.length() == 1 && df.height() != 1) {
    FRAME_ASSIGN_OR_RETURN(auto scalar, mask.data()->GetScalar(0));
    bool keep = scalar->is_valid && static_cast<const arrow::BooleanScalar&>(*scalar).value;
    return DataFrame(df.table()->Slice(0, keep ? df.height() : 0));
  }
  if (mask.length() != df.height())
    return BrumoErr::Err("filter's length: " + std::to_string(mask.length()) + " differs from that of the table: " +
                         std::to_string(df.height()));
  if (id == arrow::Type::NA) return DataFrame(df.table()->Slice(0, 0));
  // Every row kept (a partition condition over its own partitions, say):
  // the table as it is, nothing copied.
  bool all = true;
  for (const auto& chunk : mask.data()->chunks()) {
    const auto& bits = static_cast<const arrow::BooleanArray&>(*chunk);
    all = all && bits.null_count() == 0 && bits.true_count() == bits.length();
  }
  if (all) return df;
  // A null predicate drops the row.
  cp::FilterOptions options(cp::FilterOptions::DROP);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Filter(df.table(), mask.data(), options));
  return DataFrame(out.table());
}

}  // namespace

DataFrame needed_columns(const DataFrame& df, const std::optional<ColumnNeed>& need) {
  if (!need || df.width() == 0) return df;
  std::vector<int> indices;
  const auto& schema = *df.table()->schema();
  for (int i = 0; i < df.width(); ++i)
    if (std::find(need->names.begin(), need->names.end(), schema.field(i)->name()) != need->names.end())
      indices.push_back(i);
  if (indices.empty()) indices.push_back(0);
  auto table = df.table()->SelectColumns(indices);
  return table.ok() ? DataFrame(*table) : df;
}

Result<DataFrame> run_filter(const DataFrame& df, const Expr& predicate, const std::optional<ColumnNeed>& need) {
  auto selection = select_rows(df, predicate);
  if (!selection) return filter_at_once(df, predicate);
  const DataFrame columns = needed_columns(df, need);
  // Every row kept: the table as it is, nothing copied.
  if (selection->every_row()) return columns;
  return gather_selection(columns, std::make_shared<const Selection>(std::move(*selection)));
}

// A row-wise filter over several files: each file is read and filtered on
// the pool, so the whole scan is never held unfiltered. Any failure gives
// nothing, and the plain path reports it as it always has.
std::optional<DataFrame> filter_each_file(const PlanNode& scan, const Expr& predicate,
                                          const std::vector<std::string>* columns,
                                          const std::vector<ColumnBound>& bounds) {
  const size_t count = scan.paths.size();
  std::vector<std::optional<DataFrame>> parts(count);
  parallel_for(count, [&](size_t i) {
    try {
      auto df = read_files(scan.format, {scan.paths[i]}, columns, &bounds);
      if (!df.ok()) return false;
      auto kept = run_filter(*df, predicate, std::nullopt);
      if (!kept.ok()) return false;
      parts[i] = std::move(*kept);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  std::vector<DataFrame> frames;
  for (auto& part : parts) {
    if (!part) return std::nullopt;
    frames.push_back(std::move(*part));
  }
  auto joined = concat_frames(frames);
  if (!joined.ok()) return std::nullopt;
  return std::move(*joined);
}

}  // namespace brumo::frame
