// The rows of a table for which a predicate holds, as a selection. The
// predicate's conditions (the operands of its `and`s) narrow the selection
// one after another, morsel by morsel on the pool, each reading only the
// rows still kept.
#pragma once

#include <optional>

#include "frame/column/dataframe.h"
#include "frame/exec/filter/selection.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

// Nothing when a condition's evaluation failed or gave no column of
// verdicts: the filter then runs the way it always has, which reports the
// failure exactly as it should.
std::optional<Selection> select_rows(const DataFrame& df, const Expr& predicate);

}  // namespace brumo::frame
