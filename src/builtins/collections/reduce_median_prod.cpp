// median, prod and kurtosis: one number from a series, the argument
// itself for the kinds they cannot improve on, or a query aggregation.
#include <arrow/api.h>

#include <cmath>
#include <limits>

#include "builtins/collections/collection_builtins.h"
#include "frame/expr/expr.h"

namespace brumo::coll {
namespace {

bool is_number_atom(const OmbraObj& v) { return v.kind() <= Kind::F64; }

}  // namespace

Result<OmbraObj> median_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (v.is_atom() || v.is_null() || v.is(Kind::Fn)) return v;
  if (v.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
    return OmbraObj::expr(frame::agg("median", e));
  }
  if (auto* s = v.get_if<Kind::Series>()) {
    // A missing median (no values, or values without one) is NaN.
    auto m = frame::series_median(*s);
    if (!m.ok() || !*m) return OmbraObj::f64(std::numeric_limits<double>::quiet_NaN());
    return OmbraObj::f64(**m);
  }
  return BrumoErr::UnsupportedUnaryOpErr("median", type_name(v));
}

Result<OmbraObj> prod_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (is_number_atom(v) || v.is_null()) return v;
  if (v.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
    return OmbraObj::expr(frame::agg("product", e));
  }
  if (auto* s = v.get_if<Kind::Series>()) {
    if (!frame::is_numeric_type(*s->type())) return BrumoErr::UnsupportedUnaryOpErr("prod", type_name(v));
    auto cell = frame::series_product(*s);
    if (!cell.ok()) return BrumoErr::Err(cell.error().message());
    return OmbraObj::from_any_value(**cell);
  }
  if (auto* m = v.get_if<Kind::Matrix>()) {
    double product = 1.0;
    for (double e : m->data) product *= e;
    return OmbraObj::f64(product);
  }
  // A dictionary stands for its first value; an empty one has none.
  if (auto* d = v.get_if<Kind::Dict>()) {
    if (d->size() == 0) return OmbraObj::null();
    OmbraObj first = d->begin()->second;
    return prod_builtin(Args(&first, 1));
  }
  return BrumoErr::UnsupportedUnaryOpErr("prod", type_name(v));
}

Result<OmbraObj> kurtosis_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (v.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
    return OmbraObj::expr(frame::agg("kurtosis", e, {{"fisher", true}, {"bias", true}}));
  }
  if (auto* s = v.get_if<Kind::Series>()) {
    if (!frame::is_numeric_type(*s->type())) return BrumoErr::UnsupportedUnaryOpErr("kurtosis", type_name(v));
    auto k = frame::series_kurtosis(*s);
    if (!k.ok()) return BrumoErr::Err(k.error().message());
    if (!*k) return OmbraObj::null();
    return OmbraObj::f64(**k);
  }
  return BrumoErr::UnsupportedUnaryOpErr("kurtosis", type_name(v));
}

}  // namespace brumo::coll
