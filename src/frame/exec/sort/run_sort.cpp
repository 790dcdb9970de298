// The sort step: rows reordered by the sort keys, stable among equals.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;

Result<DataFrame> run_sort(const DataFrame& df, const PlanNode& n) {
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(n.exprs, df));
  if (keys.empty()) return df;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  std::vector<cp::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto full, broadcast_to(Evaluated{keys[i], true}, df.height()));
    // Symbols sort by their texts.
    BRUMO_ASSIGN_OR_RETURN(full, decode_symbols(full));
    std::string name = "k" + std::to_string(i);
    fields.push_back(arrow::field(name, full.type()));
    columns.push_back(full.data());
    bool desc = n.descending.empty() ? false : n.descending[std::min(i, n.descending.size() - 1)];
    if (n.descending.size() > 1 && i >= n.descending.size()) desc = false;
    sort_keys.emplace_back(name, desc ? cp::SortOrder::Descending : cp::SortOrder::Ascending,
                           n.nulls_last ? cp::NullPlacement::AtEnd : cp::NullPlacement::AtStart);
  }
  cp::SortOptions options(sort_keys);
  // Keys in one piece each sort several times faster than keys in many:
  // the sort of pieces merges them pairwise, resolving the piece of every
  // row it compares. Texts too large for one piece stay in pieces.
  std::vector<std::shared_ptr<arrow::Array>> whole;
  for (const auto& column : columns) {
    auto one = column->num_chunks() == 1 ? arrow::Result<std::shared_ptr<arrow::Array>>(column->chunk(0))
                                         : arrow::Concatenate(column->chunks());
    if (!one.ok()) break;
    whole.push_back(*one);
  }
  arrow::Datum keyed = whole.size() == columns.size()
                           ? arrow::Datum(arrow::RecordBatch::Make(arrow::schema(fields), df.height(), whole))
                           : arrow::Datum(arrow::Table::Make(arrow::schema(fields), columns, df.height()));
  FRAME_ASSIGN_OR_RETURN(auto indices, cp::SortIndices(keyed, options));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(df.table(), indices));
  return DataFrame(out.table());
}

}  // namespace brumo::frame
