// `fill`, `bfill` and `interp`: the nulls of a series replaced from their
// neighbours.
#include <arrow/api.h>

#include "builtins/collections/collection_builtins.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// An expression argument only gains a forward_fill or backward_fill node, while a series is filled
// at once by the column kernel. The expression test comes first because the type check after it
// asks for a series. The name is used in the error message alone and the flag alone sets the
// direction, so each caller must pass a matching pair.
Result<OmbraObj> fill_direction(const char* name, Args args, bool forward) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    return OmbraObj::expr(frame::function(forward ? "forward_fill" : "backward_fill", {std::move(e)}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Series}));
  auto out = frame::series_fill_direction(arg.get<Kind::Series>(), forward);
  // The engine's refusal names the kind it cannot fill: the series'.
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr(name, type_name(arg));
  return OmbraObj::series(std::move(*out));
}

}  // namespace

Result<OmbraObj> fill_builtin(Args args) { return fill_direction("fill", args, true); }
Result<OmbraObj> bfill_builtin(Args args) { return fill_direction("bfill", args, false); }

Result<OmbraObj> interp_builtin(Args args) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    return OmbraObj::expr(frame::function("interpolate", {std::move(e)}, {{"method", std::string("linear")}}));
  }
  auto* s = arg.get_if<Kind::Series>();
  // get_if gives a null pointer for any other kind, so the null test must stay ahead of the type
  // reads. Booleans, dates and decimals are neither integer nor floating to Arrow and are refused
  // before the kernel runs.
  if (!s || !(arrow::is_integer(s->type()->id()) || arrow::is_floating(s->type()->id())))
    return BrumoErr::UnsupportedUnaryOpErr("interp", type_name(arg));
  auto out = frame::series_interpolate_linear(*s);
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("interp", type_name(arg));
  return OmbraObj::series(std::move(*out));
}

}  // namespace brumo::coll
