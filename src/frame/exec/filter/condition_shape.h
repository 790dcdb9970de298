// The shapes of conditions that have kernels of their own: a column
// compared with a constant, within two constants, or in a set of them,
// under any number of `not`s. Recognising them is shared by the kernels
// for values and for texts.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/column/dataframe.h"
#include "frame/exec/filter/row_tests.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

enum class ShapeKind : uint8_t { Compare, Between, In };
enum class CompareKind : uint8_t { Eq, Lt, Gt, LtEq, GtEq };

struct ConditionShape {
  ShapeKind kind = ShapeKind::Compare;
  std::string column;
  // Compare: the column's value against `constant`, as `compare`, negated
  // when `flip` (the language's != is the negation of =, so it holds for
  // NaN; <= and >= are less or equal and greater or equal, which NaN never
  // is).
  CompareKind compare = CompareKind::Eq;
  std::shared_ptr<arrow::Scalar> constant;
  // Between: lower <= value <= upper.
  std::shared_ptr<arrow::Scalar> lower, upper;
  // In: the set's values (a series literal, or one value).
  Series set;
  // The result negated (`not`, and the negated comparisons).
  bool flip = false;
  // The result on a null row before any negation.
  Truth null_result = Truth::Null;

  bool keep_null() const { return (flip ? negated(null_result) : null_result) == Truth::True; }
};

// The shape of a condition, or nullopt for any other.
std::optional<ConditionShape> condition_shape(const Expr& condition);

}  // namespace brumo::frame
