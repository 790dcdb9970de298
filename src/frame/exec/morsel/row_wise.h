// Which expressions may be evaluated a run of rows at a time: those whose
// value on any run of a table's rows is their value on the whole table
// restricted to the run (arithmetic, comparisons, casts, conditionals and
// the functions that map each row on its own), as opposed to aggregations,
// windows, running and shifting functions and native column functions.
#pragma once

#include "frame/expr/expr.h"

namespace brumo::frame {

struct RowWise {
  // The value of every row depends on that row alone.
  bool row_wise = false;
  // Some row's value could fail the evaluation (a strict cast, a pattern
  // read from a column): every row must then be evaluated, as the whole
  // table would be, even rows an earlier condition has dropped.
  bool may_fail = false;
  // It reads a column; without one it is a constant, one row for all.
  bool reads_column = false;
};

RowWise row_wise(const Expr& e);

// Row-wise, reading a column, and more than a plain column reference (a
// column is shared, never computed).
bool computes_per_row(const Expr& e);

}  // namespace brumo::frame
