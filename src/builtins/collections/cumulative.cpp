// cmax, cmin, csum, cprod and ccount: running aggregates of a series, or
// the matching expression inside queries.
#include "builtins/collections/collection_builtins.h"
#include "frame/expr/expr.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// The two spellings of one aggregate: `builtin` goes into error messages, `expression` is the
// function name placed in a query.
struct CumulativeNames {
  const char* builtin;
  const char* expression;
};

constexpr CumulativeNames names_of(frame::Cumulative kind) {
  switch (kind) {
    case frame::Cumulative::Max: return {"cmax", "cum_max"};
    case frame::Cumulative::Min: return {"cmin", "cum_min"};
    case frame::Cumulative::Sum: return {"csum", "cum_sum"};
    case frame::Cumulative::Prod: return {"cprod", "cum_prod"};
    // Count leaves the switch for the final return, which also gives the function a result on
    // every path.
    case frame::Cumulative::Count: break;
  }
  return {"ccount", "cum_count"};
}

// Everything but the expression form, shared by the five built-ins.
Result<OmbraObj> cumulative_series(Args args, frame::Cumulative kind, const char* name) {
  // The type check must pass before the argument is read as a series. A kernel failure is then
  // reported as an unsupported operand under the built-in's name, without the kernel's message.
  BRUMO_TRY(check_arg_types(args, {ArgType::Series}));
  auto out = frame::series_cumulative(args[0].get<Kind::Series>(), kind);
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr(name, type_name(args[0]));
  return OmbraObj::series(std::move(*out));
}

}  // namespace

template <frame::Cumulative C>
Result<OmbraObj> cumulative_builtin(Args args) {
  constexpr CumulativeNames names = names_of(C);
  // Expressions have to branch off here, since the shared path accepts only a series. Nothing is
  // computed yet: the call becomes a node of the query.
  if (args[0].is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, args[0].to_lit_expr());
    return OmbraObj::expr(frame::function(names.expression, {e}, {{"reverse", false}}));
  }
  return cumulative_series(args, C, names.builtin);
}

// The template body is visible only in this file, so these instantiations are what the callback
// tables link against. A new Cumulative value needs a line here and a case in names_of.
template Result<OmbraObj> cumulative_builtin<frame::Cumulative::Max>(Args);
template Result<OmbraObj> cumulative_builtin<frame::Cumulative::Min>(Args);
template Result<OmbraObj> cumulative_builtin<frame::Cumulative::Sum>(Args);
template Result<OmbraObj> cumulative_builtin<frame::Cumulative::Prod>(Args);
template Result<OmbraObj> cumulative_builtin<frame::Cumulative::Count>(Args);

}  // namespace brumo::coll
