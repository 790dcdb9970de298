// The expression evaluator: one node kind at a time over whole columns.
#include "frame/expr/expr_eval.h"
#include "frame/kernels/float_math.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/view_columns.h"
#include "frame/display/dtype_display.h"
#include "frame/exec/morsel/code_values.h"
#include "frame/exec/morsel/morsel_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Tables keep text columns as they came (views from polars, say); the
// kernels take plain texts, made here for the rows being evaluated only.
Result<Evaluated> eval_column(const ExprNode& n, const DataFrame& df) {
  // A name the table lacks becomes an error that is built from the table's own column names.
  auto column = df.column(n.name);
  if (!column) return missing_column(n.name, df.column_names());
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(*column));
  // The flag stays false even for a one-row table, so a stored column is not mistaken for a
  // literal or an aggregate.
  return Evaluated{std::move(plain), false};
}

// A node without a scalar stands for the null literal. Either way the value becomes a one-row
// series flagged as scalar, which lets consumers stretch it to the height of the other side.
Result<Evaluated> eval_literal(const ExprNode& n) {
  auto scalar = n.scalar ? n.scalar : std::make_shared<arrow::NullScalar>();
  BRUMO_ASSIGN_OR_RETURN(auto s, scalar_series("literal", scalar));
  return Evaluated{std::move(s), true};
}

// A side of an element-wise operation as a kernel argument: one row
// against a longer (or empty) other side becomes a scalar.
Result<arrow::Datum> operand(const Series& s, int64_t other_length) {
  // Lengths 1 and 5 give a scalar that the kernel repeats; 1 and 0 give a scalar too, so the
  // result is empty. With 1 and 1 both sides stay columns, and the kernel returns one row instead
  // of a bare scalar.
  if (s.length() == 1 && other_length != 1) {
    FRAME_ASSIGN_OR_RETURN(auto scalar, s.data()->GetScalar(0));
    return arrow::Datum(scalar);
  }
  return arrow::Datum(s.data());
}

// Kernels answer with a scalar, an array or a chunked array, depending on their arguments.
// Everything that calls a kernel by name passes its result through here to get a named series
// back.
Result<Series> datum_to_series(const std::string& name, const arrow::Datum& d) {
  if (d.is_scalar()) return scalar_series(name, d.scalar());
  if (d.is_array()) return Series(name, d.make_array());
  return Series(name, d.chunked_array());
}

// Nulls stay null, so a comparison that was unknown remains unknown after its negation.
Result<Series> invert(const Series& s) {
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("invert", {arrow::Datum(s.data())}));
  return datum_to_series(s.name(), out);
}

// Equality where two nulls are equal and a null never equals a value.
Result<Series> eq_missing(const Series& l, const Series& r) {
  BRUMO_ASSIGN_OR_RETURN(auto eq, series_compare(l, r, CompareOp::Eq));
  BRUMO_ASSIGN_OR_RETURN(auto ld, operand(l, r.length()));
  BRUMO_ASSIGN_OR_RETURN(auto rd, operand(r, l.length()));
  // The null tests never give null themselves, so `both` and `either` are plain true or false and
  // can safely steer the choice below.
  FRAME_ASSIGN_OR_RETURN(auto ln, cp::CallFunction("is_null", {ld}));
  FRAME_ASSIGN_OR_RETURN(auto rn, cp::CallFunction("is_null", {rd}));
  FRAME_ASSIGN_OR_RETURN(auto both, cp::CallFunction("and", {ln, rn}));
  FRAME_ASSIGN_OR_RETURN(auto either, cp::CallFunction("or", {ln, rn}));
  // Where a side is null the answer is whether both are, elsewhere the ordinary comparison. For
  // [1, null, null] against [1, 2, null], eq is [true, null, null], either [false, true, true] and
  // both [false, false, true], which gives [true, false, true].
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("if_else", {either, both, arrow::Datum(eq.data())}));
  return datum_to_series(eq.name(), out);
}

Result<Series> logical(const char* fn, const Series& l, const Series& r) {
  // A null-typed column is refused here as well; only real boolean columns pass.
  if (l.type()->id() != arrow::Type::BOOL || r.type()->id() != arrow::Type::BOOL)
    return BrumoErr::Err(std::string("'") + fn + "' expects boolean columns, got " + l.type()->ToString() + " and " +
                         r.type()->ToString());
  // Equal lengths or a one-row side are accepted. This check comes before `operand`, which turns a
  // one-row side into a scalar but does not compare the lengths.
  if (l.length() != r.length() && l.length() != 1 && r.length() != 1)
    return BrumoErr::Err(lengths_error(l.length(), r.length()));
  BRUMO_ASSIGN_OR_RETURN(auto ld, operand(l, r.length()));
  BRUMO_ASSIGN_OR_RETURN(auto rd, operand(r, l.length()));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction(fn, {ld, rd}));
  // The result is named after the left side, except when the left is the single row being
  // stretched: lengths 1 and 3 take the right's name, 1 and 1 the left's.
  return datum_to_series(l.length() == 1 && r.length() != 1 ? r.name() : l.name(), out);
}

// The floored remainder (its sign follows the divisor): integers by
// integers stay integers (a zero divisor gives null); otherwise floats,
// a - floor(a / b) * b.
Result<Series> remainder(const Series& l, const Series& r) {
  if (arrow::is_integer(l.type()->id()) && arrow::is_integer(r.type()->id())) {
    // The divisor is brought to the left's integer type first. The cast is checked, so a divisor
    // that this type cannot hold is an error and does not wrap.
    FRAME_ASSIGN_OR_RETURN(auto divisor, cp::Cast(arrow::Datum(r.data()), l.type()));
    return series_int_mod(l, Series(r.name(), divisor.chunked_array()));
  }
  BRUMO_ASSIGN_OR_RETURN(auto lf, series_to_float(l));
  BRUMO_ASSIGN_OR_RETURN(auto rf, series_to_float(r));
  // Unlike `operand`, this makes a scalar of every one-row side, even when both have one row. The
  // scalar result that follows from this is turned back into a column at the end.
  const auto broadcast = [](const Series& s) -> Result<arrow::Datum> {
    if (s.length() != 1) return arrow::Datum(s.data());
    FRAME_ASSIGN_OR_RETURN(auto scalar, s.data()->GetScalar(0));
    return arrow::Datum(scalar);
  };
  BRUMO_ASSIGN_OR_RETURN(auto a, broadcast(lf));
  BRUMO_ASSIGN_OR_RETURN(auto b, broadcast(rf));
  // For -7.5 and 2 the quotient is -3.75, its floor -4 and the product -8, so the remainder is
  // 0.5, with the sign of the divisor. A zero float divisor gives NaN, not null: 5 / 0 is
  // infinite, and infinity times 0 is NaN.
  FRAME_ASSIGN_OR_RETURN(auto quotient, cp::Divide(a, b));
  FRAME_ASSIGN_OR_RETURN(auto floored, cp::Floor(quotient));
  FRAME_ASSIGN_OR_RETURN(auto whole, cp::Multiply(floored, b));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Subtract(a, whole));
  // Only two one-row sides end as a scalar, since a longer or empty side makes the kernels return
  // a column.
  if (out.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*out.scalar(), 1));
    return Series(l.name(), array);
  }
  return Series(l.name(), out.chunked_array());
}

// Picks the kernel by the operator's text. Both sides are already evaluated and may differ in
// length when one has a single row; each helper does its own stretching. An operator that matches
// nothing is reported as not yet implemented.
Result<Series> binary_op(const std::string& op, const Series& l, const Series& r) {
  namespace ops = expr_ops;
  if (op == ops::kEq) return series_compare(l, r, CompareOp::Eq);
  if (op == ops::kEqMissing) return eq_missing(l, r);
  if (op == ops::kLt) return series_compare(l, r, CompareOp::Lt);
  if (op == ops::kGt) return series_compare(l, r, CompareOp::Gt);
  if (op == ops::kNotEq) {
    // Built from the equality so that the two operators are exact opposites on every non-null row,
    // while null rows stay null in both.
    BRUMO_ASSIGN_OR_RETURN(auto cmp, series_compare(l, r, CompareOp::Eq));
    return invert(cmp);
  }
  if (op == ops::kLtEq || op == ops::kGtEq) {
    // Less (greater) or equal, not the negation of greater (less): a NaN is
    // neither, so it never passes. Without floats the negation is the same
    // and takes one comparison.
    if (!arrow::is_floating(l.type()->id()) && !arrow::is_floating(r.type()->id())) {
      // a <= b is computed as not (a > b): for 3 and 3 the comparison gives false and its negation
      // true.
      BRUMO_ASSIGN_OR_RETURN(auto cmp, series_compare(l, r, op == ops::kLtEq ? CompareOp::Gt : CompareOp::Lt));
      return invert(cmp);
    }
    return series_compare_or_equal(l, r, op == ops::kLtEq);
  }
  if (op == ops::kAdd) return series_arith(l, r, ArithOp::Add);
  if (op == ops::kSub) return series_arith(l, r, ArithOp::Sub);
  if (op == ops::kMul) return series_arith(l, r, ArithOp::Mul);
  if (op == ops::kTrueDiv) {
    // True division of integers gives floats; a side that has no float
    // form refuses the pair.
    auto lf = series_to_float(l);
    auto rf = series_to_float(r);
    // Either failure is replaced by one error that names the original types of both sides, since
    // the conversion's own message would know of one side only.
    if (!lf.ok() || !rf.ok())
      return BrumoErr::UnsupportedBinaryOpErr("/", dtype_display(*l.type()), dtype_display(*r.type()));
    return series_arith(*lf, *rf, ArithOp::TrueDiv);
  }
  if (op == ops::kFloorDiv) return series_arith(l, r, ArithOp::FloorDiv);
  if (op == ops::kRemainder) return remainder(l, r);
  // With Kleene logic a null decides nothing by itself: false and null is false, true or null is
  // true, but true and null is null.
  if (op == ops::kAnd) return logical("and_kleene", l, r);
  if (op == ops::kOr) return logical("or_kleene", l, r);
  return BrumoErr::NotYetImplemented(op);
}

// Handles logical not and negation. Both keep the input's scalar flag, so a negated literal still
// stretches like a literal.
Result<Evaluated> eval_unary(const ExprNode& n, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto in, eval_expr(n.inputs[0], df));
  if (n.name == expr_ops::kNot) {
    BRUMO_ASSIGN_OR_RETURN(auto out, series_not(in.series));
    return Evaluated{std::move(out), in.scalar};
  }
  if (n.name == "neg") {
    // Symbols are turned into texts first, so that their codes are never negated as if they were
    // numbers. The error below still names the input's own type.
    BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(in.series));
    auto out = cp::CallFunction("negate", {arrow::Datum(decoded.data())});
    if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("neg", dtype_display(*in.series.type()));
    BRUMO_ASSIGN_OR_RETURN(auto s, datum_to_series(in.series.name(), *out));
    return Evaluated{std::move(s), in.scalar};
  }
  return BrumoErr::NotYetImplemented(n.name);
}

// Evaluates both children through `eval_expr`, so each of them may take its own fast path before
// the two results meet here.
Result<Evaluated> eval_binary(const ExprNode& n, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto l, eval_expr(n.inputs[0], df));
  BRUMO_ASSIGN_OR_RETURN(auto r, eval_expr(n.inputs[1], df));
  // Sides that were not row-wise (a window's values) meet a morsel per task.
  if (!l.scalar || !r.scalar) {
    // An empty answer means the morsel path does not take this pair, and the work goes on below. A
    // filled one is final, including when it holds an error.
    if (auto v = binary_in_morsels(n, l, r)) return std::move(*v);
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, binary_op(n.name, l.series, r.series));
  return Evaluated{std::move(out), l.scalar && r.scalar};
}

// The prefix chooses the function table and is cut off before the lookup: "list.x" looks up "x"
// among the list functions, "dt.x" among the temporal ones, and a name with neither prefix is
// looked up whole.
Result<Evaluated> eval_function(const ExprNode& n, const DataFrame& df) {
  FunctionImpl impl = nullptr;
  std::string_view name = n.name;
  if (name.substr(0, 5) == "list.")
    impl = find_list_function(name.substr(5));
  else if (name.substr(0, 3) == "dt.")
    impl = find_temporal_function(name.substr(3));
  else
    impl = find_function(name);
  // Tested before the inputs are evaluated, so an unknown function costs no work on the columns.
  if (!impl) return BrumoErr::NotYetImplemented(n.name);
  std::vector<Evaluated> inputs;
  for (const auto& e : n.inputs) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, df));
    inputs.push_back(std::move(v));
  }
  // The implementation gets the node too, because the options live there and not in the evaluated
  // inputs.
  return impl(n, inputs, df);
}

Result<Evaluated> eval_agg(const ExprNode& n, const DataFrame& df) {
  // The morsel path gets the unevaluated node, so it must come before the input is computed. If it
  // declines, the whole input is evaluated and reduced in one go.
  if (auto v = reduce_in_morsels(n, df)) return std::move(*v);
  BRUMO_ASSIGN_OR_RETURN(auto in, eval_expr(n.inputs[0], df));
  BRUMO_ASSIGN_OR_RETURN(auto out, aggregate(n.name, in.series, n.options));
  // The single value keeps the input's name and is flagged as scalar, which lets an expression
  // such as a column minus its mean combine it with every row.
  return Evaluated{Series(in.series.name(), out), true};
}

// Branch results brought to one type: a null-typed side takes the other's
// type, symbols meet texts as texts, numbers (booleans among them) meet in
// their common numeric type.
Result<std::vector<Series>> common_branch_type(std::vector<Series> values, bool& as_symbols) {
  // Tells the caller whether to encode the final result as symbols again. Symbols with null-typed
  // values give true; symbols with texts give false, and the result stays text.
  as_symbols = false;
  bool any_symbol = false, all_symbol_or_null = true;
  for (const auto& v : values) {
    bool sym = is_symbol_type(*v.type());
    any_symbol = any_symbol || sym;
    all_symbol_or_null = all_symbol_or_null && (sym || v.type()->id() == arrow::Type::NA);
  }
  if (any_symbol) {
    as_symbols = all_symbol_or_null;
    for (auto& v : values) { BRUMO_ASSIGN_OR_RETURN(v, decode_symbols(v)); }
  }
  std::shared_ptr<arrow::DataType> target;
  // The first type that is not null starts the search for a common one. If there is none, every
  // value is null and no cast is needed.
  for (const auto& v : values)
    if (v.type()->id() != arrow::Type::NA) {
      target = v.type();
      break;
    }
  if (!target) return values;
  for (const auto& v : values) {
    if (v.type()->id() == arrow::Type::NA) continue;
    // The target widens step by step over the numeric types. A pair without a common numeric type
    // leaves it unchanged, so an integer after a date does not alter the date.
    if (auto common = numeric_common_type(target, v.type())) target = std::move(common);
  }
  // Null-typed values take any target and numbers are converted to a numeric one. Anything else
  // passes through unchanged, and `eval_when` reports the mismatch when the values meet.
  for (auto& v : values) {
    if (v.type()->Equals(*target)) continue;
    if (v.type()->id() == arrow::Type::NA) {
      FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(v.data(), target));
      v = Series(v.name(), cast.chunked_array());
    } else if (numeric_common_type(target, v.type())) {
      BRUMO_ASSIGN_OR_RETURN(v, series_to_numeric(v, target));
    }
  }
  return values;
}

// Evaluates every condition and every value over the whole table, then merges them. Branches are
// not skipped where their condition is false, so an error in a value that no row would choose
// still fails the expression.
Result<Evaluated> eval_when(const ExprNode& n, const DataFrame& df) {
  std::vector<Series> conditions, values;
  std::vector<Evaluated> evaluated_conditions, evaluated_values;
  bool scalar = true;
  for (const auto& b : n.branches) {
    BRUMO_ASSIGN_OR_RETURN(auto c, eval_expr(b.condition, df));
    BRUMO_ASSIGN_OR_RETURN(auto t, eval_expr(b.then, df));
    if (c.series.type()->id() != arrow::Type::BOOL && c.series.type()->id() != arrow::Type::NA)
      return BrumoErr::Err("invalid when condition of type " + c.series.type()->ToString() + ", expected boolean");
    // The result counts as scalar only if every condition, every value and the otherwise do.
    scalar = scalar && c.scalar && t.scalar;
    conditions.push_back(c.series);
    values.push_back(t.series);
    evaluated_conditions.push_back(std::move(c));
    evaluated_values.push_back(std::move(t));
  }
  BRUMO_ASSIGN_OR_RETURN(auto otherwise, eval_expr(n.inputs[0], df));
  scalar = scalar && otherwise.scalar;
  // The otherwise goes last, so `values` has one entry more than `conditions`, and values[i]
  // belongs to conditions[i] for all the others.
  values.push_back(otherwise.series);
  std::string name = values[0].name();
  int64_t length = 1;
  for (const auto* list : {&conditions, &values})
    for (const auto& s : *list) {
      // One-row series fit any length. Lengths 1, 5, 1 settle on 5, while 5 followed by 3 is an
      // error; an empty series sets the length to 0.
      if (s.length() == 1) continue;
      if (length != 1 && s.length() != length) return BrumoErr::Err(lengths_error(length, s.length()));
      length = s.length();
    }
  // Branches that were not row-wise (a window's values) meet a morsel per task.
  if (!scalar) {
    if (auto v = when_in_morsels(evaluated_conditions, evaluated_values, otherwise)) return std::move(*v);
  }
  bool as_symbols = false;
  BRUMO_ASSIGN_OR_RETURN(values, common_branch_type(std::move(values), as_symbols));
  BRUMO_ASSIGN_OR_RETURN(arrow::Datum out, operand(values.back(), length));
  // Goes from the last branch to the first, with each step laid over the result so far, so the
  // earliest true condition wins. If both of two conditions hold, the second value is put in first
  // and then replaced by the first.
  for (size_t i = conditions.size(); i-- > 0;) {
    BRUMO_ASSIGN_OR_RETURN(auto c, operand(conditions[i], length));
    // A null condition counts as false.
    FRAME_ASSIGN_OR_RETURN(auto cond, cp::CallFunction("coalesce", {c, arrow::Datum(false)}));
    BRUMO_ASSIGN_OR_RETURN(auto t, operand(values[i], length));
    auto chosen = cp::CallFunction("if_else", {cond, t, out});
    // Values with no common type (a date and a float, a text and an
    // integer) have no kernel: say so in the engine's terms.
    if (!chosen.ok() && chosen.status().IsNotImplemented() && !t.type()->Equals(*out.type()))
      return BrumoErr::Err("when values of types " + t.type()->ToString() + " and " + out.type()->ToString() +
                           " have no common type");
    FRAME_ASSIGN_OR_RETURN(out, std::move(chosen));
  }
  if (out.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*out.scalar(), length));
    out = arrow::Datum(array);
  }
  BRUMO_ASSIGN_OR_RETURN(auto s, datum_to_series(name, out));
  // The kernels above worked on texts, so the symbol type is restored only at the end.
  if (as_symbols) { BRUMO_ASSIGN_OR_RETURN(s, encode_symbols(s)); }
  return Evaluated{std::move(s), scalar};
}

Result<Evaluated> eval_cast(const ExprNode& n, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto in, eval_expr(n.inputs[0], df));
  if (!n.type) return BrumoErr::Err("cast without a target type");
  if (!n.strict) {
    // The lenient cast takes the input as it is, symbols included, and bypasses the type check and
    // decoding below.
    BRUMO_ASSIGN_OR_RETURN(auto out, series_cast_lenient(in.series, n.type));
    return Evaluated{std::move(out), in.scalar};
  }
  // Returning early also spares a symbol column a round trip through texts.
  if (in.series.type()->Equals(*n.type)) return in;
  BRUMO_ASSIGN_OR_RETURN(auto source, decode_symbols(in.series));
  bool to_symbol = is_symbol_type(*n.type);
  auto target = to_symbol ? arrow::utf8() : n.type;
  // The cast is checked: the text "12" becomes 12 as an integer, but one text that is no number,
  // or a 1.5 cast to an integer, fails the whole expression. A symbol target is reached by way of
  // text and encoded afterwards.
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(source.data()), target));
  Series out(in.series.name(), cast.chunked_array());
  if (to_symbol) { BRUMO_ASSIGN_OR_RETURN(out, encode_symbols(out)); }
  return Evaluated{std::move(out), in.scalar};
}

// Hands the evaluated inputs to the function without stretching them, so it can receive a one-row
// series next to full columns.
Result<Evaluated> eval_column_function(const ExprNode& n, const DataFrame& df) {
  if (!n.column_fn) return BrumoErr::Err("column function without a body");
  std::vector<Series> inputs;
  bool scalar = true;
  for (const auto& e : n.inputs) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, df));
    scalar = scalar && v.scalar;
    inputs.push_back(std::move(v.series));
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, n.column_fn->apply(inputs));
  if (!inputs.empty() && out.name().empty()) out = out.rename(inputs[0].name());
  // One row computed from a real column is not flagged as scalar, because the function may simply
  // have been given one row. Without inputs the output's length alone decides.
  return Evaluated{std::move(out), scalar && out.length() == 1};
}

// One node over the whole table at once.
Result<Evaluated> eval_node(const Expr& expr, const DataFrame& df) {
  const ExprNode& n = expr.node();
  switch (n.kind) {
    case ExprKind::Column:
      // A column named "*" is a selector in disguise and joins the error below.
      if (n.name == "*") break;
      return eval_column(n, df);
    case ExprKind::Literal: return eval_literal(n);
    case ExprKind::SeriesLiteral: return Evaluated{n.series, n.series.length() == 1};
    case ExprKind::Alias: {
      BRUMO_ASSIGN_OR_RETURN(auto in, eval_expr(n.inputs[0], df));
      in.series = in.series.rename(n.name);
      return in;
    }
    case ExprKind::Unary: return eval_unary(n, df);
    case ExprKind::Binary: return eval_binary(n, df);
    case ExprKind::Function: return eval_function(n, df);
    case ExprKind::Agg: return eval_agg(n, df);
    case ExprKind::Window: return eval_window(n, df);
    case ExprKind::When: return eval_when(n, df);
    case ExprKind::Cast: return eval_cast(n, df);
    case ExprKind::ColumnFunction: return eval_column_function(n, df);
    // `evaluate_exprs` replaces selectors before evaluation, so one that arrives here sits where a
    // single column is needed.
    case ExprKind::Columns:
    case ExprKind::Wildcard:
    case ExprKind::Regex:
    case ExprKind::Exclude: break;
  }
  return BrumoErr::Err("the selector " + expr.to_string() + " is not allowed here: it stands for several columns");
}

}  // namespace

// A large table's rows are evaluated a morsel per task where the
// expression allows it; everything else over the whole table at once.
// An expression of a symbol column alone is evaluated once per code.
Result<Evaluated> eval_expr(const Expr& expr, const DataFrame& df) {
  // The paths are tried from the most to the least specialised. `eval_node` sends its children
  // back here, so a part of the tree can still use codes or morsels when the tree as a whole
  // cannot.
  if (auto v = eval_by_codes(expr, df)) return std::move(*v);
  if (worth_morsels(df.height())) {
    if (auto v = eval_in_morsels(expr, df)) return std::move(*v);
  }
  return eval_node(expr, df);
}

Result<std::vector<Series>> evaluate_exprs(const std::vector<Expr>& exprs, const DataFrame& df,
                                           bool columns_as_stored) {
  // Must come before any evaluation, since the kernels are looked up by name.
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto expanded, expand_exprs(exprs, df.column_names()));
  std::vector<Series> out;
  out.reserve(expanded.size());
  for (const auto& e : expanded) {
    if (columns_as_stored && e.kind() == ExprKind::Column) {
      // A name that is not in the table falls through to `eval_expr`, which produces the usual
      // error for a missing column.
      if (auto column = df.column(e.node().name)) {
        out.push_back(*column);
        continue;
      }
    }
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, df));
    std::string name = e.output_name();
    // The name fixed by the tree comes first, then the one the evaluated series carries, and last
    // the node's own, such as a function's name.
    if (name.empty()) name = v.series.name().empty() ? e.node().name : v.series.name();
    out.push_back(v.series.rename(std::move(name)));
  }
  return out;
}

Result<int64_t> select_height(const std::vector<Series>& outputs) {
  // -1 means that no output has set the height yet; 0 cannot serve, as it is the real height of an
  // empty output.
  int64_t height = -1;
  for (const auto& s : outputs) {
    if (s.length() == 1) continue;
    if (height >= 0 && s.length() != height)
      return BrumoErr::Err("the selected columns have different lengths: " + std::to_string(height) + " and " +
                           std::to_string(s.length()));
    height = s.length();
  }
  // Lengths 1, 4, 1 give 4; 1 and 0 give 0; 1 and 1 give 1; no outputs at all give 0.
  return height < 0 ? (outputs.empty() ? 0 : 1) : height;
}

Result<std::vector<Series>> broadcast_outputs(std::vector<Series> outputs, int64_t height) {
  // A plain series no longer carries the scalar flag, so it is set for each output here to let
  // one-row results stretch.
  for (auto& s : outputs) { BRUMO_ASSIGN_OR_RETURN(s, broadcast_to(Evaluated{s, true}, height)); }
  return outputs;
}

}  // namespace brumo::frame
