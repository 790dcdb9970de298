// Row-wise expressions of one symbol column alone (a comparison, a
// membership, a pattern, a text function of it): evaluated once per code
// of the column's dictionary, over a column of those codes, and spread to
// the rows by their codes, instead of decoding every row to its text.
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

// The expression's value for the given codes of a dictionary of the
// column's type and then for a null row: one row more than codes. Its
// failure is the failure the rows would have met.
Result<Series> values_of_codes(const Expr& e, const std::string& column, const std::shared_ptr<arrow::DataType>& type,
                               const std::shared_ptr<arrow::ArrayData>& dictionary, const std::vector<int64_t>& codes);

// The symbol column an expression reads, when it is row-wise, reads no
// other column and computes something of it.
std::optional<std::string> symbol_input(const Expr& e, const DataFrame& df);

// The expression over the table through its values per code; nullopt when
// it is not one of those expressions, the column's chunks have more than
// one dictionary, or the dictionary is not much smaller than the table.
std::optional<Evaluated> eval_by_codes(const Expr& e, const DataFrame& df);

}  // namespace brumo::frame
