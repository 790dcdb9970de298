// wj: the window join's arguments as the language gives them; the join
// itself is frame::window_join.
#include "builtins/expressions/expr_builders.h"
#include "builtins/tables/shape.h"
#include "frame/exec/join/window_join.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

// Accepts a single expression, a mixed list whose items become expressions, or an empty series,
// which stands for no aggregations. A series with items in it is refused like any other value.
Result<std::vector<frame::Expr>> aggregations_of(const OmbraObj& value) {
  if (const auto* e = value.get_if<Kind::Expr>()) return std::vector<frame::Expr>{*e};
  if (const auto* items = value.get_if<Kind::MixedList>()) return items_to_lit_exprs(*items);
  if (const auto* s = value.get_if<Kind::Series>(); s != nullptr && s->length() == 0)
    return std::vector<frame::Expr>{};
  return BrumoErr::EvalErr("expected expression, got " + type_name(value));
}

}  // namespace

// The type check fixes both the number and the order of the arguments, on which the fixed indexes
// below depend.
Result<OmbraObj> wj(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrsSyms, ArgType::StrSym, ArgType::StrSym, ArgType::StrSym,
                                   ArgType::Args, ArgType::DataFrame, ArgType::DataFrame}));
  BRUMO_ASSIGN_OR_RETURN(auto by_views, args[0].to_str_list());
  const std::vector<std::string> by(by_views.begin(), by_views.end());
  const std::string time = arg_text(args[1]), start = arg_text(args[2]), end = arg_text(args[3]);
  BRUMO_ASSIGN_OR_RETURN(auto aggs, aggregations_of(args[4]));
  const auto& df0 = args[5].get<Kind::DataFrame>();
  const auto& df1 = args[6].get<Kind::DataFrame>();
  const frame::WindowJoin join{by, time, start, end, std::move(aggs)};
  // An error of the join is passed on unchanged, without being rebuilt from its text as the other
  // table built-ins do.
  BRUMO_ASSIGN_OR_RETURN(auto joined, frame::window_join(df0, df1, join));
  return OmbraObj::data_frame(std::move(joined));
}

}  // namespace brumo::tables
