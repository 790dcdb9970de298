// The one-argument float built-ins: `ln`, `exp`, `sin`, ... over atoms,
// series, matrices and containers; an expression gives the engine's
// function of the same name.
#include <arrow/api.h>

#include <cmath>

#include "builtins/collections/item_maps.h"
#include "builtins/math/math_builtins.h"
#include "frame/expr/expr.h"

namespace brumo::math {
namespace {

// The kernel's error is replaced by `err`, so a failing series reads the same as any other
// unsupported value.
Result<OmbraObj> float_series(const frame::Series& s, const frame::FloatFn& fn, const FloatMathErr& err) {
  auto out = frame::series_float_fn(s, fn);
  if (!out.ok()) return err();
  return OmbraObj::series(std::move(*out));
}

}  // namespace

// The type is looked up only when an error is built, so `argument` must still be alive at that
// point.
BrumoErr FloatMathErr::operator()() const {
  return BrumoErr::UnsupportedUnaryOpErr(std::string(name), type_name(argument));
}

// F32 uses the single-precision function and stays F32, while other numeric atoms widen to F64.
// Containers recurse with the same `fn` and `err`, so a string inside a list is reported under the
// type of the outer list.
Result<OmbraObj> unary_float_math(const OmbraObj& v, const frame::FloatFn& fn, const FloatMathErr& err) {
  switch (v.kind()) {
    case Kind::F32: return OmbraObj::f32(fn.f32(v.get<Kind::F32>()));
    case Kind::Null: return OmbraObj::null();
    case Kind::Series: return float_series(v.get<Kind::Series>(), fn, err);
    case Kind::Matrix: {
      Matrix out = v.get<Kind::Matrix>();
      for (double& e : out.data) e = fn.f64(e);
      return OmbraObj::matrix(std::move(out));
    }
    case Kind::MixedList: {
      BRUMO_ASSIGN_OR_RETURN(auto items, kernels::map_items(v.get<Kind::MixedList>(), [&](const OmbraObj& item) {
                               return unary_float_math(item, fn, err);
                             }));
      return OmbraObj::list(std::move(items));
    }
    case Kind::Dict: {
      BRUMO_ASSIGN_OR_RETURN(auto dict, kernels::map_dict_values(v.get<Kind::Dict>(), [&](const OmbraObj& item) {
                               return unary_float_math(item, fn, err);
                             }));
      return OmbraObj::dict(std::move(dict));
    }
    default:
      // The is_numeric test must come first, since the conversion is dereferenced unchecked.
      if (v.is_numeric()) return OmbraObj::f64(fn.f64(*v.to_f64()));
      return err();
  }
}

Result<OmbraObj> float_math(Args args, std::string_view fn_name, double log_base) {
  const OmbraObj& v = args[0];
  if (v.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, v.to_lit_expr());
    // The base matters only for expressions, where it selects the engine's `log` with a literal
    // second argument. Values below use the function found under fn_name alone.
    if (log_base != kNoLogBase) {
      auto base = frame::lit(std::make_shared<arrow::DoubleScalar>(log_base));
      return OmbraObj::expr(frame::function("log", {std::move(e), std::move(base)}));
    }
    return OmbraObj::expr(frame::function(std::string(fn_name), {std::move(e)}));
  }
  // The lookup is dereferenced at once, so fn_name must be a name that find_float_fn knows.
  return unary_float_math(v, *frame::find_float_fn(fn_name), FloatMathErr{fn_name, v});
}

}  // namespace brumo::math
