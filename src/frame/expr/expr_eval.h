// Evaluating expressions over a table: whole columns through Arrow compute
// kernels, with selectors expanded against the table's column names.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// One output column per expression, and one per selected column for a
// selector (col("*"), cols, a name pattern, an exclusion). Each output is
// named by the expression's output name. Outputs are as long as their
// expressions make them: a literal or an aggregation gives one row. With
// `columns_as_stored`, an expression that is just a column gives the
// column as the table holds it (text views included), shared.
Result<std::vector<Series>> evaluate_exprs(const std::vector<Expr>& exprs, const DataFrame& df,
                                           bool columns_as_stored = false);

// The expressions with every selector replaced by one expression per
// column it selects (out of `names`, minus `hidden`), in column order.
Result<std::vector<Expr>> expand_exprs(const std::vector<Expr>& exprs, const std::vector<std::string>& names,
                                       const std::vector<std::string>& hidden = {});

// Output series made as tall as `height`: a one-row output is repeated,
// any other length than `height` is an error.
Result<std::vector<Series>> broadcast_outputs(std::vector<Series> outputs, int64_t height);

// The height of a select's result: the common length of the outputs that
// are longer than one row (or of every output when all are one row).
Result<int64_t> select_height(const std::vector<Series>& outputs);

}  // namespace brumo::frame
