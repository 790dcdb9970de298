// Row-wise expressions of one symbol column alone (a comparison, a
// membership, a pattern, a text function of it): evaluated once per code
// of the column's dictionary, over a column of those codes, and spread to
// the rows by their codes, instead of decoding every row to its text. A
// dictionary far larger than the rows (the engine's shared one, say) is
// evaluated for the codes the rows use only.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {

// An expression's values for the codes of one dictionary of a symbol
// column: a row per code evaluated, and last a row for a null.
struct CodeValues {
  Series values;
  std::vector<int32_t> place;  // per code: its row among the values; -1 for a code no row uses
  int32_t null_place() const { return static_cast<int32_t>(values.length() - 1); }
};

// `dictionary` is the one every chunk of `column` (named `name` in the
// expression) holds its codes over, or a shorter one of the engine's
// shared set. Its failure is the failure the rows would have met.
Result<CodeValues> code_values(const Expr& e, const std::string& name, const arrow::ChunkedArray& column,
                               const std::shared_ptr<arrow::ArrayData>& dictionary);

// The symbol column an expression reads, when it is row-wise, reads no
// other column and computes something of it.
std::optional<std::string> symbol_input(const Expr& e, const DataFrame& df);

// The one dictionary a symbol column's codes are over: every chunk's own,
// or the longest of the engine's shared set when chunks hold different
// snapshots of it; nullptr otherwise.
std::shared_ptr<arrow::ArrayData> single_dictionary(const arrow::ChunkedArray& column);

// The expression over the table through its values per code; nullopt when
// it is not one of those expressions or the column's codes are over more
// than one dictionary, or (for a table too short to cut into morsels)
// when the dictionary is not much smaller than the table.
std::optional<Evaluated> eval_by_codes(const Expr& e, const DataFrame& df);

// `e` with its parts that are expressions of one symbol column replaced
// by columns of their values (appended to `columns`), for morsels that
// then read those columns instead of decoding texts each.
Expr with_symbol_parts(const Expr& e, const DataFrame& df, std::vector<Series>& columns);

}  // namespace brumo::frame
