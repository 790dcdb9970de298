#include "frame/exec/window/window_segments.h"

#include <arrow/api.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/group_order.h"
#include "frame/exec/scan/expr_columns.h"

namespace brumo::frame {

Result<Evaluated> window_by_segments(const Expr& e, const DataFrame& df, const GroupIds& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto order, group_order(groups));
  // Only the columns the expression reads are put in group order (all of
  // them when it names none it could be traced to).
  std::vector<std::string> names;
  std::vector<Series> read;
  if (read_columns(e, names)) {
    for (const auto& name : names)
      if (auto c = df.column(name)) read.push_back(*c);
  } else {
    read = df.columns();
  }
  const std::span<const uint32_t> rows(order.rows.data(), order.rows.size());
  std::vector<Series> sorted;
  for (const auto& c : read) {
    BRUMO_ASSIGN_OR_RETURN(auto s, take_rows(c, rows));
    sorted.push_back(std::move(s));
  }
  std::shared_ptr<arrow::Table> table;
  if (sorted.empty()) {
    table = arrow::Table::Make(arrow::schema({}), std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, df.height());
  } else {
    BRUMO_ASSIGN_OR_RETURN(auto frame, DataFrame::from_columns(sorted));
    table = frame.table();
  }
  // The empty table fixes the result's type when every group gives nulls.
  BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(e, DataFrame(table->Slice(0, 0))));
  const uint32_t count = order.count();
  std::vector<std::shared_ptr<arrow::Array>> parts(count);
  std::vector<std::optional<BrumoErr>> failed(count);
  const auto runs = balanced_runs(order, parallel_width() * 4);
  parallel_for(runs.size() - 1, [&](size_t r) {
    for (uint32_t g = runs[r]; g < runs[r + 1]; ++g) {
      const int64_t begin = order.offsets[g], length = order.offsets[g + 1] - begin;
      auto v = eval_expr(e, DataFrame(table->Slice(begin, length)));
      if (v.ok() && !v->scalar && v->series.length() != length)
        v = BrumoErr::Err("the length of the window expression did not match that of the group");
      if (v.ok()) {
        auto full = broadcast_to(*v, length);
        auto part = full.ok() ? one_array(*full) : Result<std::shared_ptr<arrow::Array>>(full.error());
        if (part.ok()) {
          parts[g] = std::move(*part);
          continue;
        }
        v = part.error();
      }
      // Later groups of the run no longer matter; other runs go on, so
      // that the first failing group is known.
      failed[g].emplace(v.error());
      break;
    }
    return true;
  });
  // The first group's failure, as the groups in order would have met it.
  for (auto& f : failed)
    if (f) return std::move(*f);
  BRUMO_ASSIGN_OR_RETURN(auto in_group_order, concat_arrays(parts, first_real_type(parts, probe.series.type())));
  // Row r of the table holds the value at its place in group order.
  const auto places = positions_in_order(order);
  BRUMO_ASSIGN_OR_RETURN(auto out, take_rows(Series(probe.series.name(), in_group_order),
                                             std::span<const uint32_t>(places.data(), places.size())));
  return Evaluated{std::move(out), false};
}

}  // namespace brumo::frame
