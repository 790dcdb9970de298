// `^`: the nulls of the right collection replaced by the left value, or by
// the left collection's item at the same position or key.
#include <cmath>

#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/series_ops.h"

namespace brumo::ops {
namespace {

BrumoErr fill_err(const OmbraObj& value) { return BrumoErr::UnsupportedUnaryOpErr("fill", type_name(value)); }

// The right series with its nulls taken from `fill`, cast to its type.
Result<OmbraObj> fill_series(const OmbraObj& value, const frame::Series& fill, const frame::Series& target) {
  // Without nulls the cast is skipped, so a fill value of an unsuitable type is no error here.
  if (target.null_count() == 0) return OmbraObj::series(target);
  // The fill is brought to the target's type, not the reverse, so filling does not change the
  // column's type.
  auto cast = frame::series_cast_lenient(fill, target.type());
  if (!cast.ok()) return fill_err(value);
  auto out = frame::series_fill_null(target, *cast);
  if (!out.ok()) return fill_err(value);
  return OmbraObj::series(std::move(*out));
}

}  // namespace

// The value is the left operand and the collection the right. The branches go from expressions to
// a single fill value, then to pairs of collections; a pair matched by none of them is an error
// naming the value's type.
Result<OmbraObj> fill(const OmbraObj& value, const OmbraObj& collection) {
  if (value.is(Kind::Expr) || collection.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto target, collection.to_lit_expr());
    // The engine function takes its operands the other way round, target first and fill second.
    BRUMO_ASSIGN_OR_RETURN(auto with, value.to_lit_expr());
    return OmbraObj::expr(frame::function(frame::expr_ops::kFillNull, {std::move(target), std::move(with)}));
  }
  if (is_atom_code(value)) {
    switch (collection.kind()) {
      case Kind::Series: {
        // An atom code alone is not enough: the value must also be an atom that can become a
        // series for the cast in fill_series.
        if (!value.is_atom()) return fill_err(value);
        BRUMO_ASSIGN_OR_RETURN(auto one, value.atom_to_series());
        return fill_series(value, one, collection.get<Kind::Series>());
      }
      case Kind::Matrix: {
        // Only the NaN elements are missing values of a matrix.
        if (!value.is_numeric()) return fill_err(value);
        Matrix out = collection.get<Kind::Matrix>();
        // The numeric test above must come first, because the conversion is dereferenced without a
        // check.
        double x = *value.to_f64();
        for (double& e : out.data)
          if (std::isnan(e)) e = x;
        return OmbraObj::matrix(std::move(out));
      }
      case Kind::MixedList: {
        MixedList out = collection.get<Kind::MixedList>();
        // Only the list's own items are tested; nulls inside a nested list stay.
        for (auto& item : out)
          if (item.is_null()) item = value;
        return OmbraObj::list(std::move(out));
      }
      case Kind::Dict: {
        Dict out;
        for (const auto& [key, v] : collection.get<Kind::Dict>()) out.insert(key, v.is_null() ? value : v);
        return OmbraObj::dict(std::move(out));
      }
      default: return fill_err(value);
    }
  }
  // Lengths are not compared here, unlike the list cases below; a failure in the kernel comes back
  // as the fill error.
  if (value.is(Kind::Series) && collection.is(Kind::Series))
    return fill_series(value, value.get<Kind::Series>(), collection.get<Kind::Series>());
  if (auto* left = value.get_if<Kind::MixedList>()) {
    if (auto* right = collection.get_if<Kind::MixedList>()) {
      // The lengths must agree even when the right side has no null to replace.
      if (left->size() != right->size()) return BrumoErr::MismatchedLengthErr(left->size(), right->size());
      MixedList out;
      for (size_t i = 0; i < right->size(); ++i) out.push_back((*right)[i].is_null() ? (*left)[i] : (*right)[i]);
      return OmbraObj::list(std::move(out));
    }
    if (auto* right = collection.get_if<Kind::Dict>()) {
      if (left->size() != right->size()) return BrumoErr::MismatchedLengthErr(left->size(), right->size());
      Dict out;
      // Counts entries in iteration order, whether or not they are null, so that list items line
      // up with entries: the list (7, 8) over a: 1, b: null gives a: 1, b: 8.
      size_t i = 0;
      for (const auto& [key, v] : *right) {
        out.insert(key, v.is_null() ? (*left)[i] : v);
        ++i;
      }
      return OmbraObj::dict(std::move(out));
    }
  }
  if (value.is(Kind::Dict) && collection.is(Kind::Dict)) {
    const Dict& left = value.get<Kind::Dict>();
    Dict out;
    for (const auto& [key, v] : collection.get<Kind::Dict>()) {
      // The left dictionary is asked only for null entries. A key it lacks stays null, and keys
      // found only on the left are not added.
      const OmbraObj* theirs = v.is_null() ? left.find(key) : nullptr;
      out.insert(key, theirs ? *theirs : v);
    }
    return OmbraObj::dict(std::move(out));
  }
  return fill_err(value);
}

}  // namespace brumo::ops
