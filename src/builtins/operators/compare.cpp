// `=`, `<` and `>`: atoms of every kind, series through whole-column
// kernels, matrices, and lists and dictionaries item by item.
#include <cmath>

#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/series_ops.h"

namespace brumo::ops {
namespace {

using frame::CompareOp;

// Applies the operator to two values of one type. With a NaN on either side all three comparisons
// are false, so NaN is not even equal to itself.
bool holds(CompareOp op, auto a, auto b) {
  switch (op) {
    case CompareOp::Eq: return a == b;
    case CompareOp::Lt: return a < b;
    case CompareOp::Gt: return a > b;
  }
  return false;
}

const char* op_name(CompareOp op) { return op == CompareOp::Eq ? "=" : op == CompareOp::Lt ? "<" : ">"; }
const char* expr_name(CompareOp op) {
  return op == CompareOp::Eq ? frame::expr_ops::kEqMissing : op == CompareOp::Lt ? frame::expr_ops::kLt
                                                                                  : frame::expr_ops::kGt;
}
// The public operator for op, handed to the collection helpers as their item function. Items
// therefore run through compare again from the top, with the same treatment of nulls, expressions
// and nested collections.
BinaryFn self(CompareOp op) { return op == CompareOp::Eq ? &eq : op == CompareOp::Lt ? &lt : &gt; }

// Atom rules shared by the three operators; nothing when the pair is not
// two atoms (and not a text with anything).
std::optional<Result<OmbraObj>> atoms(const BinaryOpRecord& rec, CompareOp op) {
  // An empty optional tells compare to try its later cases, while an error inside the optional is
  // final: the pair was recognised here and refused.
  const OmbraObj& a = rec.left;
  const OmbraObj& b = rec.right;
  // Text is settled before the atom test below, so a text against a number, or against a series or
  // list, is an error and not a case for the later steps.
  if (is_text_atom(a) || is_text_atom(b)) {
    if (!is_text_atom(a) || !is_text_atom(b)) return Result<OmbraObj>(binary_op_err(rec));
    std::string_view x = *expect_str(a), y = *expect_str(b);
    // The sign of the three-way comparison is set against 0: "abc" with "abd" gives a negative
    // number, so `<` holds and `=` and `>` do not.
    return Result<OmbraObj>(OmbraObj::boolean(holds(op, x.compare(y), 0)));
  }
  if (is_temporal_atom(a) && is_temporal_atom(b)) {
    // The two counts are compared only after temporal_pair has brought them together; a pair it
    // gives nothing for is refused.
    auto pair = temporal_pair(a, b);
    if (!pair) return Result<OmbraObj>(binary_op_err(rec));
    return Result<OmbraObj>(OmbraObj::boolean(holds(op, pair->left, pair->right)));
  }
  if (!is_atom_code(a) || !is_atom_code(b)) return std::nullopt;
  // Integers are compared as integers before the float branch is tried. As doubles,
  // 9007199254740993 and 9007199254740992 would be equal.
  if (is_integral_atom(a) && is_integral_atom(b))
    return Result<OmbraObj>(OmbraObj::boolean(holds(op, *expect_i64(a), *expect_i64(b))));
  if (is_number_atom(a) && is_number_atom(b))
    return Result<OmbraObj>(OmbraObj::boolean(holds(op, *a.to_f64(), *b.to_f64())));
  return Result<OmbraObj>(binary_op_err(rec));
}

// Converts both operands to series and compares them in one kernel call. The left is converted
// first, so its error is the one reported when neither operand converts.
Result<OmbraObj> series_pair(const BinaryOpRecord& rec, CompareOp op) {
  auto l = rec.left.to_series();
  if (!l.ok()) return binary_op_err_over(rec, l.error());
  auto r = rec.right.to_series();
  if (!r.ok()) return binary_op_err_over(rec, r.error());
  auto out = frame::series_compare(*l, *r, op);
  if (!out.ok()) return series_op_err(rec, out.error());
  return OmbraObj::series(std::move(*out));
}

// 1.0 where the element comparison holds, 0.0 elsewhere (NaN never holds).
Matrix matrix_map(const Matrix& m, double s, CompareOp op, bool matrix_first) {
  Matrix out = m;
  // The operand order is kept because `<` and `>` are not symmetric: for 2 < m, an element 3 is
  // tested as 2 < 3 and gives 1.0, while m < 2 tests 3 < 2 and gives 0.0.
  for (double& e : out.data) e = (matrix_first ? holds(op, e, s) : holds(op, s, e)) ? 1.0 : 0.0;
  return out;
}

std::optional<Result<OmbraObj>> matrices(const BinaryOpRecord& rec, CompareOp op) {
  const auto* ma = rec.left.get_if<Kind::Matrix>();
  const auto* mb = rec.right.get_if<Kind::Matrix>();
  if (ma && mb) {
    // Shape is compared apart from the data, since a 2 by 3 and a 3 by 2 matrix can hold the same
    // six numbers in the same order. For `=` a different shape just means false; for `<` and `>`
    // it is an error. Two matrices under `=` give a single boolean, whereas the other matrix cases
    // give a matrix.
    bool same = ma->rows == mb->rows && ma->cols == mb->cols;
    // Element by element under IEEE equality, so a NaN makes them unequal.
    if (op == CompareOp::Eq) return Result<OmbraObj>(OmbraObj::boolean(same && ma->data == mb->data));
    if (!same)
      return Result<OmbraObj>(
          BrumoErr::Err("Matrix dim are not matched, '" + shape_text(*ma) + "' vs '" + shape_text(*mb) + "'"));
    Matrix out = *ma;
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = holds(op, ma->data[i], mb->data[i]) ? 1.0 : 0.0;
    return Result<OmbraObj>(OmbraObj::matrix(std::move(out)));
  }
  if (ma && is_number_atom(rec.right))
    return Result<OmbraObj>(OmbraObj::matrix(matrix_map(*ma, *rec.right.to_f64(), op, true)));
  if (mb && is_number_atom(rec.left))
    return Result<OmbraObj>(OmbraObj::matrix(matrix_map(*mb, *rec.left.to_f64(), op, false)));
  return std::nullopt;
}

// These two ignore the value they are given: a key that only one dictionary holds has nothing to
// be compared with, so it gets a fixed answer.
Result<OmbraObj> true_entry(const OmbraObj&) { return OmbraObj::boolean(true); }
Result<OmbraObj> false_entry(const OmbraObj&) { return OmbraObj::boolean(false); }

Result<OmbraObj> ordering_dict_merge(const Dict& left, const Dict& right, BinaryFn f) {
  return merge_dict_entries(left, right, f, &true_entry, &false_entry);
}

// Runs the cases from the most general to the most specific. Expressions go first, so an
// expression against Null still builds an expression; then Null on either side gives Null before
// any rule can refuse the pair. Atoms follow, and what remains holds at least one operand that is
// not an atom.
Result<OmbraObj> compare(const OmbraObj& p1, const OmbraObj& p2, CompareOp op) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::binary(expr_name(op), std::move(a), std::move(b)));
  }
  BinaryOpRecord rec{op_name(op), p1, p2};
  if (p1.is_null() || p2.is_null()) return OmbraObj::null();
  if (auto r = atoms(rec, op)) return std::move(*r);
  BinaryFn f = self(op);

  // Equality has its own sequence and ends inside this block, so nothing below it runs for `=`.
  if (op == CompareOp::Eq) {
    if (auto r = atom_collection_step(p1, p2, f)) return std::move(*r);
    if (auto* s = p2.get_if<Kind::Series>()) {
      if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, *s, f);
      return series_pair(rec, op);
    }
    if (auto* s = p1.get_if<Kind::Series>()) {
      if (p2.is(Kind::MixedList) || p2.is(Kind::Dict)) return series_with_collection(*s, p2, f, true);
      return series_pair(rec, op);
    }
    if (auto r = matrices(rec, op)) return std::move(*r);
    return binary_op_err(rec);
  }

  // `<` and `>`: a list or dictionary meets a plain number item by item.
  if ((p1.is(Kind::MixedList) || p1.is(Kind::Dict)) && is_plain_number_atom(p2)) {
    if (auto* list = p1.get_if<Kind::MixedList>()) return list_with_atom(*list, p2, f);
    return dict_with_atom(p1.get<Kind::Dict>(), p2, f);
  }
  if ((p2.is(Kind::MixedList) || p2.is(Kind::Dict)) && is_plain_number_atom(p1)) {
    if (auto* list = p2.get_if<Kind::MixedList>()) return atom_with_list(p1, *list, f);
    return atom_with_dict(p1, p2.get<Kind::Dict>(), f);
  }
  if (auto* s = p2.get_if<Kind::Series>()) {
    if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, *s, f);
    return series_pair(rec, op);
  }
  // This comes before the test for a series on the left, so a series against a list or dictionary
  // follows the collection rules and not the whole-column kernel.
  if (p2.is(Kind::MixedList) || p2.is(Kind::Dict)) return collection_rules(rec, f, &ordering_dict_merge);
  if (p1.is(Kind::Series)) return series_pair(rec, op);
  // The last chance for a pair: two matrices, or a matrix and a number. Anything else is refused
  // with the operator's error.
  if (auto r = matrices(rec, op)) return std::move(*r);
  return binary_op_err(rec);
}

}  // namespace

Result<OmbraObj> eq(const OmbraObj& p1, const OmbraObj& p2) { return compare(p1, p2, CompareOp::Eq); }
Result<OmbraObj> lt(const OmbraObj& p1, const OmbraObj& p2) { return compare(p1, p2, CompareOp::Lt); }
Result<OmbraObj> gt(const OmbraObj& p1, const OmbraObj& p2) { return compare(p1, p2, CompareOp::Gt); }

}  // namespace brumo::ops
