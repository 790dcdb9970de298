/*
 * Tests values for membership in a set or a range, by a route chosen from the kinds of the
 * arguments. differ and intersect share one routine and differ only in a flag: an expression on
 * either side builds a query node, a series is filtered through a mask over the whole column, and
 * a list or dictionary is walked item by item through the built-in registered as "in". Both sides
 * of the series route must first be brought to one element type. within dispatches on the tested
 * value instead, which decides how the two bounds are read.
 */
#include "builtins/collections/set_filters.h"

#include <arrow/api.h>

#include "builtins/built_in_table.h"
#include "builtins/time/xbar.h"
#include "frame/expr/expr_set_filters.h"
#include "frame/kernels/series_membership.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"
#include "frame/text/text_columns.h"
#include "value/func.h"

namespace brumo {
namespace {

// Texts of every storage form compare as one type; symbols stay symbols.
Result<frame::Series> normalised(const frame::Series& s) {
  // Symbols are left out of the conversion, so they reach the type comparison in matched_set with
  // their own type.
  if (frame::is_text_column(s) && !frame::is_symbol_type(*s.type())) return frame::as_utf8(s);
  return s;
}

// `set` brought to the element type of `values`: integers to integers and
// numbers to floats by a non-strict cast; otherwise the types must agree.
Result<frame::Series> matched_set(const char* name, const OmbraObj& p1, const frame::Series& values,
                                  const frame::Series& set_in) {
  BRUMO_ASSIGN_OR_RETURN(auto set, normalised(set_in));
  const auto& vt = values.type();
  const auto& st = set.type();
  const bool v_int = arrow::is_integer(vt->id()), s_int = arrow::is_integer(st->id());
  const bool v_float = arrow::is_floating(vt->id()), s_float = arrow::is_floating(st->id());
  if (vt->id() == arrow::Type::BOOL && st->id() == arrow::Type::BOOL) return set;
  // The cast goes only towards the type of the values. A float64 column accepts an int32 set, but
  // an int64 column with a float64 set falls through to the type check and is refused.
  if ((v_int && s_int) || (v_float && (s_int || s_float))) {
    if (st->Equals(*vt)) return set;
    return frame::series_cast_lenient(set, vt);
  }
  if (vt->Equals(*st)) return set;
  return BrumoErr::UnsupportedUnaryOpErr(name, type_name(p1));
}

// The membership built-in's answer for one item among the items of p2.
Result<bool> member(const Func& in, const OmbraObj& item, const OmbraObj& items) {
  const OmbraObj call_args[] = {item, items};
  BRUMO_ASSIGN_OR_RETURN(auto answer, in.f(Args(call_args)));
  // An answer that is not one boolean stops the whole filter with a type error; it is not taken as
  // "not a member".
  const bool* b = answer.get_if<Kind::Boolean>();
  if (b == nullptr) return BrumoErr::MismatchedTypeErr("bool", type_name(answer));
  return *b;
}

Result<OmbraObj> filter_by_membership(Args args, const char* name, bool keep_members) {
  const OmbraObj& p1 = args[0];
  const OmbraObj& p2 = args[1];
  // This test comes first so that a series or list paired with an expression also becomes a query
  // node.
  if (p1.is(Kind::Expr) || p2.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p1.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, p2.to_lit_expr());
    return OmbraObj::expr(keep_members ? frame::set_intersection(std::move(a), std::move(b))
                                       : frame::set_difference(std::move(a), std::move(b)));
  }
  if (const auto* column = p1.get_if<Kind::Series>()) {
    BRUMO_ASSIGN_OR_RETURN(auto set, p2.to_series());
    BRUMO_ASSIGN_OR_RETURN(auto values, normalised(*column));
    BRUMO_ASSIGN_OR_RETURN(set, matched_set(name, p1, values, set));
    BRUMO_ASSIGN_OR_RETURN(auto mask, frame::series_is_in(values, set));
    // For values 1 2 2 3 and set 2 3 the mask is false true true true: intersect keeps 2 2 3, and
    // differ inverts the mask and keeps 1.
    if (!keep_members) {
      BRUMO_ASSIGN_OR_RETURN(mask, frame::series_not(mask));
    }
    // The filter runs on the normalised values, so a text column in another storage form comes
    // back as UTF-8.
    BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_filter(values, mask));
    return OmbraObj::series(std::move(out));
  }
  if (!p1.is(Kind::MixedList) && !p1.is(Kind::Dict)) return BrumoErr::UnsupportedUnaryOpErr(name, type_name(p1));
  BRUMO_ASSIGN_OR_RETURN(auto items, p2.to_items());
  const OmbraObj set = OmbraObj::list(std::move(items));
  // The built-in is looked up once per call and before the walk, so a table without it gives an
  // error even for an empty list.
  const Func* in = find_built_in_fn("in");
  if (in == nullptr) return BrumoErr::NotYetImplemented("in");
  if (const auto* list = p1.get_if<Kind::MixedList>()) {
    MixedList kept;
    for (const auto& item : *list) {
      BRUMO_ASSIGN_OR_RETURN(bool found, member(*in, item, set));
      // One comparison serves both directions: with keep_members false, an item is kept exactly
      // when it was not found.
      if (found == keep_members) kept.push_back(item);
    }
    return OmbraObj::list(std::move(kept));
  }
  Dict kept;
  for (const auto& [key, value] : p1.get<Kind::Dict>()) {
    // Membership is decided by the value alone; the key only travels along with a kept value.
    BRUMO_ASSIGN_OR_RETURN(bool found, member(*in, value, set));
    if (found == keep_members) kept.insert(key, value);
  }
  return OmbraObj::dict(std::move(kept));
}

}  // namespace

Result<OmbraObj> differ_builtin(Args args) { return filter_by_membership(args, "differ", false); }
Result<OmbraObj> intersect_builtin(Args args) { return filter_by_membership(args, "intersect", true); }

Result<OmbraObj> within_builtin(Args args) {
  const OmbraObj& x = args[0];
  const OmbraObj& range = args[1];
  if (x.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto value, x.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto bounds, range.to_items());
    if (bounds.size() != 2) return BrumoErr::Err("Expect two atoms as a range, got " + std::to_string(bounds.size()));
    // The bounds may be expressions themselves, so a column can be tested against two other
    // columns.
    BRUMO_ASSIGN_OR_RETURN(auto lower, bounds[0].to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto upper, bounds[1].to_lit_expr());
    return OmbraObj::expr(frame::is_between(std::move(value), std::move(lower), std::move(upper)));
  }
  // The size is settled before any bound is read, so indexing items 0 and 1 below is in range.
  if (!(range.is(Kind::Series) || range.is(Kind::MixedList)) || range.len() != 2)
    return BrumoErr::Err("Requires size 2 mixed list or series, got '" + type_name(range) + "' with size '" +
                         std::to_string(range.len()) + "'");
  BRUMO_ASSIGN_OR_RETURN(auto bounds, range.to_items());
  switch (x.kind()) {
    case Kind::Boolean:
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: {
      // The kind of x picks the arithmetic: an integer or boolean x has both bounds read as int64.
      // With bounds 1 and 5 the value 5 is inside; with bounds 5 and 1 nothing is.
      BRUMO_ASSIGN_OR_RETURN(int64_t lower, basic_to_i64(bounds[0]));
      BRUMO_ASSIGN_OR_RETURN(int64_t upper, basic_to_i64(bounds[1]));
      BRUMO_ASSIGN_OR_RETURN(int64_t value, basic_to_i64(x));
      return OmbraObj::boolean(lower <= value && value <= upper);
    }
    case Kind::F32:
    case Kind::F64: {
      BRUMO_ASSIGN_OR_RETURN(double lower, bounds[0].to_f64());
      BRUMO_ASSIGN_OR_RETURN(double upper, bounds[1].to_f64());
      BRUMO_ASSIGN_OR_RETURN(double value, x.to_f64());
      // A NaN in the value or in either bound makes a comparison false, so the answer is false and
      // not an error.
      return OmbraObj::boolean(lower <= value && value <= upper);
    }
    case Kind::Series: {
      BRUMO_ASSIGN_OR_RETURN(auto lower, bounds[0].to_series());
      BRUMO_ASSIGN_OR_RETURN(auto upper, bounds[1].to_series());
      auto out = frame::series_between(x.get<Kind::Series>(), lower, upper);
      // Only the unsupported-operands error is rewritten, to name within and the caller's own
      // argument types; other errors pass through unchanged.
      if (!out.ok() && out.error().is(ErrKind::UnsupportedBinaryOpErr))
        return BrumoErr::UnsupportedBinaryOpErr("within", type_name(x), type_name(range));
      if (!out.ok()) return out.error();
      return OmbraObj::series(std::move(*out));
    }
    default: return BrumoErr::UnsupportedBinaryOpErr("within", type_name(x), type_name(range));
  }
}

}  // namespace brumo
