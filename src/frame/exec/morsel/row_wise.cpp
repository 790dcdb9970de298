/*
 * Walks an expression tree and decides whether its value can be had a run of rows at a time.
 * Leaves give the first flags and each parent merges those of its inputs, so one part that is not
 * row-wise settles the answer for everything above it. Node kinds and function names not
 * recognised here count as not row-wise. The narrower test at the end also turns away plain
 * columns and constants, which have nothing to compute.
 */
#include "frame/exec/morsel/row_wise.h"

#include <string_view>
#include <unordered_set>

#include "frame/expr/expr_ops.h"
#include "frame/expr/expr_set_filters.h"
#include "frame/expr/expr_strings.h"
#include "frame/expr/expr_text_search.h"

namespace brumo::frame {
namespace {

// Functions of their inputs row by row (inputs that are themselves
// row-wise); their failures depend on types, never on values.
bool maps_rows(std::string_view name) {
  // Allocated once and never destroyed, so lookups stay valid even while static objects are torn
  // down at exit.
  static const auto& names = *new std::unordered_set<std::string_view>{
      expr_ops::kMaxHorizontal, expr_ops::kMinHorizontal, expr_ops::kFillNull,
      "log1p", "exp", "sqrt", "cbrt", "floor", "ceil", "sin", "cos", "tan", "cot", "arcsin", "arccos", "arctan",
      "sinh", "cosh", "tanh", "arcsinh", "arccosh", "arctanh", "log", "round", "abs", "sign", "is_null", "clip",
      kIsBetween, kStrToUppercase, kStrToLowercase, kStrStripChars, kStrStripCharsStart, kStrStripCharsEnd,
      kStrPadStart, kStrPadEnd};
  // Both families pass by prefix alone, so a new function named under either must also map each
  // row on its own.
  return names.count(name) > 0 || name.substr(0, 3) == "dt." || name.substr(0, 5) == "list.";
}

void combine(RowWise& out, const RowWise& in) {
  out.row_wise = out.row_wise && in.row_wise;
  out.may_fail = out.may_fail || in.may_fail;
  out.reads_column = out.reads_column || in.reads_column;
}

// The flags passed in are the seed: from {true, false, false}, a strict cast of a column plus a
// literal ends as {true, true, true}.
RowWise all_of(const std::vector<Expr>& inputs, RowWise out) {
  for (const auto& input : inputs) combine(out, row_wise(input));
  return out;
}

bool is_literal(const Expr& e) {
  const ExprNode& n = e.node();
  return n.kind == ExprKind::Literal || (n.kind == ExprKind::SeriesLiteral && n.series.length() == 1);
}

}  // namespace

RowWise row_wise(const Expr& e) {
  const ExprNode& n = e.node();
  const RowWise yes{true, false, false};
  switch (n.kind) {
    // The name "*" is no single column, so it cannot be cut by rows.
    case ExprKind::Column: return RowWise{n.name != "*", false, true};
    case ExprKind::Literal: return yes;
    case ExprKind::SeriesLiteral: return RowWise{n.series.length() == 1, false, false};
    case ExprKind::Alias:
    case ExprKind::Unary:
    case ExprKind::Binary: return all_of(n.inputs, yes);
    case ExprKind::Cast: {
      RowWise out = all_of(n.inputs, yes);
      out.may_fail = out.may_fail || n.strict;
      return out;
    }
    case ExprKind::When: {
      RowWise out = all_of(n.inputs, yes);
      for (const auto& b : n.branches) {
        combine(out, row_wise(b.condition));
        combine(out, row_wise(b.then));
      }
      return out;
    }
    case ExprKind::Function: {
      if (n.name == "is_in" && n.inputs.size() == 2) {
        // Membership of each row in a set: the set is any value at all.
        const ExprNode& set = n.inputs[1].node();
        // A set computed from columns would differ from one run of rows to the next, so only a
        // constant set qualifies.
        if (set.kind != ExprKind::SeriesLiteral && !is_literal(n.inputs[1])) return RowWise{};
        return row_wise(n.inputs[0]);
      }
      if ((n.name == kStrContains || n.name == kStrCountMatches) && n.inputs.size() == 2) {
        RowWise out = all_of(n.inputs, yes);
        // A pattern from a column may fail to compile on any row.
        out.may_fail = out.may_fail || !is_literal(n.inputs[1]);
        return out;
      }
      if (!maps_rows(n.name)) return RowWise{};
      return all_of(n.inputs, yes);
    }
    default: return RowWise{};
  }
}

bool computes_per_row(const Expr& e) {
  const Expr* at = &e;
  while (at->kind() == ExprKind::Alias) at = &at->node().inputs[0];
  if (at->kind() == ExprKind::Column || at->kind() == ExprKind::Literal || at->kind() == ExprKind::SeriesLiteral)
    return false;
  // Asked of the whole expression, aliases included, since an alias passes its input's flags on
  // unchanged.
  const RowWise r = row_wise(e);
  return r.row_wise && r.reads_column;
}

}  // namespace brumo::frame
