/*
 * Reduces a condition to one column, its constants and a kind of test. Outer nots are first folded
 * into a single flip, then the node beneath is matched as a binary comparison, a between or an
 * is_in, and whatever does not fit gives nullopt. null_result is set as it stands before the flip,
 * so the two must be read together, as keep_null does.
 */
#include "frame/exec/filter/condition_shape.h"

#include <arrow/api.h>

#include "frame/expr/expr_ops.h"
#include "frame/expr/expr_set_filters.h"

namespace brumo::frame {
namespace {

// A constant of the expression tree: a literal, or a one-row series,
// which a comparison spreads over every row the same way.
std::shared_ptr<arrow::Scalar> constant_of(const Expr& e) {
  const ExprNode& n = e.node();
  std::shared_ptr<arrow::Scalar> out;
  if (n.kind == ExprKind::Literal) out = n.scalar;
  // Longer series are no constant, since their rows would pair with the column's rows one by one.
  if (n.kind == ExprKind::SeriesLiteral && n.series.length() == 1) {
    auto cell = n.series.data()->GetScalar(0);
    if (cell.ok()) out = *cell;
  }
  // A null constant is left to the general path.
  if (!out || !out->is_valid || out->type->id() == arrow::Type::NA) return nullptr;
  return out;
}

// The pointer leads into the expression's node and lasts as long as that node; callers copy the
// name into the shape. The wildcard is refused because a shape holds one column name.
const std::string* column_of(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind != ExprKind::Column || n.name == "*") return nullptr;
  return &n.name;
}

struct Comparison {
  CompareKind kind;
  bool negate;
  Truth null_result;
};

// Puts the column on the left: with swapped set, 5 < x becomes x > 5, and 5 >= x becomes x <= 5.
// Equality reads the same both ways and is not mirrored.
std::optional<Comparison> comparison(const std::string& op, bool swapped) {
  namespace ops = expr_ops;
  auto mirrored = [&](CompareKind k) {
    if (!swapped) return k;
    switch (k) {
      case CompareKind::Lt: return CompareKind::Gt;
      case CompareKind::Gt: return CompareKind::Lt;
      case CompareKind::LtEq: return CompareKind::GtEq;
      case CompareKind::GtEq: return CompareKind::LtEq;
      default: return k;
    }
  };
  if (op == ops::kEq) return Comparison{CompareKind::Eq, false, Truth::Null};
  // Null-aware equality against a value: a null row is simply unequal.
  if (op == ops::kEqMissing) return Comparison{CompareKind::Eq, false, Truth::False};
  if (op == ops::kNotEq) return Comparison{CompareKind::Eq, true, Truth::Null};
  if (op == ops::kLt) return Comparison{mirrored(CompareKind::Lt), false, Truth::Null};
  if (op == ops::kGt) return Comparison{mirrored(CompareKind::Gt), false, Truth::Null};
  if (op == ops::kLtEq) return Comparison{mirrored(CompareKind::LtEq), false, Truth::Null};
  if (op == ops::kGtEq) return Comparison{mirrored(CompareKind::GtEq), false, Truth::Null};
  return std::nullopt;
}

}  // namespace

std::optional<ConditionShape> condition_shape(const Expr& condition) {
  ConditionShape shape;
  const Expr* e = &condition;
  // Pairs of nots cancel: three of them leave flip true, two leave it false.
  while (e->kind() == ExprKind::Unary && e->node().name == expr_ops::kNot && e->node().inputs.size() == 1) {
    shape.flip = !shape.flip;
    e = &e->node().inputs[0];
  }
  const ExprNode& n = e->node();
  if (n.kind == ExprKind::Binary && n.inputs.size() == 2) {
    const std::string* column = column_of(n.inputs[0]);
    auto constant = constant_of(n.inputs[1]);
    bool swapped = false;
    // The column may stand on either side. Two columns, or two constants, still fail the check
    // after this block.
    if (column == nullptr) {
      column = column_of(n.inputs[1]);
      constant = constant_of(n.inputs[0]);
      swapped = true;
    }
    if (column == nullptr || !constant) return std::nullopt;
    auto cmp = comparison(n.name, swapped);
    if (!cmp) return std::nullopt;
    shape.kind = ShapeKind::Compare;
    shape.column = *column;
    shape.compare = cmp->kind;
    shape.constant = std::move(constant);
    // An exclusive or of the outer nots and the operator's own negation: not (x != 5) has both
    // set, so flip ends false and the shape is x == 5.
    shape.flip = shape.flip != cmp->negate;
    shape.null_result = cmp->null_result;
    return shape;
  }
  if (n.kind != ExprKind::Function) return std::nullopt;
  if (n.name == kIsBetween && n.inputs.size() == 3) {
    const std::string* column = column_of(n.inputs[0]);
    auto lower = constant_of(n.inputs[1]);
    auto upper = constant_of(n.inputs[2]);
    // A bound that is null or not constant refuses the whole shape, so a Between shape has both
    // bounds set.
    if (column == nullptr || !lower || !upper) return std::nullopt;
    shape.kind = ShapeKind::Between;
    shape.column = *column;
    shape.lower = std::move(lower);
    shape.upper = std::move(upper);
    shape.null_result = Truth::Null;
    return shape;
  }
  if (n.name == "is_in" && n.inputs.size() == 2) {
    const std::string* column = column_of(n.inputs[0]);
    const ExprNode& set = n.inputs[1].node();
    if (column == nullptr) return std::nullopt;
    // A series is taken as it is, nulls included, whatever its length; a single valid literal is
    // wrapped as a one-row series, so that In shapes carry a series either way. A null literal
    // ends in nullopt.
    if (set.kind == ExprKind::SeriesLiteral) {
      shape.set = set.series;
    } else if (set.kind == ExprKind::Literal && set.scalar && set.scalar->is_valid) {
      auto one = arrow::MakeArrayFromScalar(*set.scalar, 1);
      if (!one.ok()) return std::nullopt;
      shape.set = Series("", *one);
    } else {
      return std::nullopt;
    }
    shape.kind = ShapeKind::In;
    shape.column = *column;
    // A null row is in the set exactly when the set holds a null.
    shape.null_result = shape.set.null_count() > 0 ? Truth::True : Truth::False;
    return shape;
  }
  return std::nullopt;
}

}  // namespace brumo::frame
