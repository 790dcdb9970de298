// The derived comparisons `!=`, `>=` and `<=` (the negation of `=`, `<`
// and `>`) and match `~`, the deep equality of two whole values.
#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"

namespace brumo::ops {
namespace {

Result<OmbraObj> derived(const OmbraObj& p1, const OmbraObj& p2, BinaryFn base, const char* name,
                         const char* expr_op) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::binary(expr_op, std::move(a), std::move(b)));
  }
  auto renamed = [&](BrumoErr err) {
    // The types the failed error named (possibly list elements) are kept.
    if (err.is(ErrKind::UnsupportedBinaryOpErr)) return BrumoErr::UnsupportedBinaryOpErr(name, err.text(1), err.text(2));
    return err;
  };
  auto r = base(p1, p2);
  if (!r.ok()) return renamed(std::move(r).error());
  auto negated = logical_not(*r);
  if (!negated.ok()) return renamed(std::move(negated).error());
  return negated;
}

}  // namespace

Result<OmbraObj> not_eq_(const OmbraObj& p1, const OmbraObj& p2) {
  return derived(p1, p2, &eq, "!=", frame::expr_ops::kNotEq);
}
Result<OmbraObj> gt_eq(const OmbraObj& p1, const OmbraObj& p2) {
  return derived(p1, p2, &lt, ">=", frame::expr_ops::kGtEq);
}
Result<OmbraObj> lt_eq(const OmbraObj& p1, const OmbraObj& p2) {
  return derived(p1, p2, &gt, "<=", frame::expr_ops::kLtEq);
}

bool matches(const OmbraObj& p1, const OmbraObj& p2) {
  // Series match by data, names ignored; a series never matches another
  // kind. Everything else is value equality (which ignores series names
  // inside lists and dictionaries too).
  if (p1.is(Kind::Series)) return p2.is(Kind::Series) && p1.get<Kind::Series>().equals(p2.get<Kind::Series>());
  return p1.eq(p2);
}

Result<OmbraObj> match(const OmbraObj& p1, const OmbraObj& p2) {
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(frame::binary(frame::expr_ops::kEqMissing, std::move(a), std::move(b)));
  }
  return OmbraObj::boolean(matches(p1, p2));
}

}  // namespace brumo::ops
