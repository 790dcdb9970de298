// Skipping the row groups of a Parquet file that a filter would drop whole,
// judged by the minimum and maximum each row group stores per column.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/expr/expr.h"

namespace parquet::arrow {
class FileReader;
}

namespace brumo::frame {

enum class BoundOp : uint8_t { Eq, Lt, LtEq, Gt, GtEq, Between };

// One conjunct of a filter: a column against literals (two for Between).
struct ColumnBound {
  std::string column;
  BoundOp op = BoundOp::Eq;
  std::vector<std::shared_ptr<arrow::Scalar>> values;
};

// Whether the predicate works row by row and cannot fail on a row's value:
// then skipping rows, or filtering parts of a table apart, changes neither
// an aggregate, a window nor an error.
bool row_wise_predicate(const Expr& predicate);

// The conjuncts of `predicate` that statistics can judge; none unless the
// predicate is row-wise.
std::vector<ColumnBound> prunable_bounds(const Expr& predicate);

// The row groups of the file in which some row may pass every bound, in
// file order. Bounds the file's statistics cannot judge keep every group.
std::vector<int> row_groups_to_read(parquet::arrow::FileReader& reader, const std::vector<ColumnBound>& bounds);

}  // namespace brumo::frame
