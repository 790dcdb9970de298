// `*`: numbers, a duration scaled by a number, series, lists and
// dictionaries element by element, and the matrix product.
#include "builtins/operators/arith_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"

namespace brumo::ops {
namespace {

// Multiplies two operands by sending each pairing of kinds to its own rule. mul settles
// expressions, nulls and texts first, then hands two atoms to atom_rules; lists and dictionaries
// go to the shared element routines, which receive mul itself as the function to apply. A series
// beside an atom or another series goes to the engine step, and matrices are tried last.
Result<OmbraObj> atom_rules(const BinaryOpRecord& rec) {
  const OmbraObj& a = rec.left;
  const OmbraObj& b = rec.right;
  auto number = [](const OmbraObj& v) { return v.kind() <= Kind::I64 || v.is(Kind::F32) || v.is(Kind::F64); };
  // The product is formed as a double and then saturated, even for an integer factor: a count of
  // 1000 times 1.5 gives 1500.
  if (a.is(Kind::Duration) && number(b)) return OmbraObj::duration(saturate_i64(*a.to_f64() * *b.to_f64()));
  if (b.is(Kind::Duration) && number(a)) return OmbraObj::duration(saturate_i64(*a.to_f64() * *b.to_f64()));
  // Two durations also end here, since number rejects both of them.
  if (is_temporal_atom(a) || is_temporal_atom(b) || !number(a) || !number(b)) return binary_op_err(rec);
  if (is_integer_atom(a) && is_integer_atom(b)) {
    int64_t n = wrap_mul(*expect_i64(a), *expect_i64(b));
    // Two booleans multiply to an integer: true * true is 1 as an I64.
    if (a.is(Kind::Boolean) && b.is(Kind::Boolean)) return OmbraObj::i64(n);
    return OmbraObj::int_atom_like(wider(a, b), n);
  }
  if (a.is(Kind::F64) || b.is(Kind::F64)) return OmbraObj::f64(*a.to_f64() * *b.to_f64());
  return OmbraObj::f32(*a.to_f32() * *b.to_f32());
}

Result<OmbraObj> matrix_rules(const BinaryOpRecord& rec) {
  const auto* ma = rec.left.get_if<Kind::Matrix>();
  const auto* mb = rec.right.get_if<Kind::Matrix>();
  if (ma && mb) {
    if (ma->cols != mb->rows)
      return BrumoErr::Err("Incompatible shape, left rows '" + std::to_string(ma->cols) +
                           "' doesn't equal to right columns '" + std::to_string(mb->rows) + "'");
    Matrix out;
    out.rows = ma->rows;
    out.cols = mb->cols;
    // The loops add into out, so it must start at zero. A 2 by 3 matrix times a 3 by 2 one gives 2
    // by 2.
    out.data.assign(out.rows * out.cols, 0.0);
    // i-k-j order walks both operands row by row.
    for (size_t i = 0; i < ma->rows; ++i)
      for (size_t k = 0; k < ma->cols; ++k) {
        double aik = ma->at(i, k);
        for (size_t j = 0; j < mb->cols; ++j) out.at(i, j) += aik * mb->at(k, j);
      }
    return OmbraObj::matrix(std::move(out));
  }
  // At most one operand is a matrix from here on, and scaling is the same from either side.
  const Matrix* m = ma ? ma : mb;
  const OmbraObj& other = ma ? rec.right : rec.left;
  if (m && is_number_atom(other)) {
    double x = *other.to_f64();
    Matrix out = *m;
    for (double& e : out.data) e *= x;
    return OmbraObj::matrix(std::move(out));
  }
  return binary_op_err(rec);
}

}  // namespace

Result<OmbraObj> mul(const OmbraObj& p1, const OmbraObj& p2) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::binary(frame::expr_ops::kMul, std::move(a), std::move(b)));
  }
  BinaryOpRecord rec{"*", p1, p2};
  if (p1.is_null() || p2.is_null()) return OmbraObj::null();
  // Refused ahead of the element routines, so the error names the operands themselves and not one
  // item of a list.
  if (is_text_atom(p1) || is_text_atom(p2)) return binary_op_err(rec);
  if (is_atom_code(p1) && is_atom_code(p2)) return atom_rules(rec);
  if (auto r = atom_collection_step(p1, p2, &mul)) return std::move(*r);
  if (auto* s = p2.get_if<Kind::Series>()) {
    if (p1.is(Kind::MixedList) || p1.is(Kind::Dict)) return collection_with_series(p1, *s, &mul);
    return series_arith_step(rec, frame::ArithOp::Mul);
  }
  if (p2.is(Kind::MixedList) || p2.is(Kind::Dict)) return collection_rules(rec, &mul, &merge_copying);
  if (p1.is(Kind::Series)) {
    // With the series now on the right, the nested call ends in the series branch above, so this
    // recurses once. Its error would name the operands in swapped order, hence the renaming.
    auto swapped = mul(p2, p1);
    if (!swapped.ok()) return rename_binary_op_err(rec, std::move(swapped).error());
    return swapped;
  }
  if (p1.is(Kind::Matrix) || p2.is(Kind::Matrix)) return matrix_rules(rec);
  return binary_op_err(rec);
}

}  // namespace brumo::ops
