/*
 * Builds column expression nodes from language values without evaluating them. Most arguments go
 * through to_lit_expr, which leaves expressions as they are and makes literals of other values,
 * and the finished node is wrapped as a language value again. The names given to col and as are
 * read as text instead, so a string there names a column and is not a literal.
 */
#include "builtins/expressions/expr_builders.h"

#include <string>
#include <string_view>

#include "frame/expr/expr_set_ops.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

// The column reference for a name: "*" is every column, "^...$" a regular
// expression over the column names, anything else the one column.
frame::Expr column_ref(std::string_view name) {
  if (name == "*") return frame::all_columns();
  // The size test keeps front and back from being called on an empty name. "^p.*$" is passed on as
  // a pattern with both anchors, while "^p" is an ordinary column name.
  if (name.size() >= 2 && name.front() == '^' && name.back() == '$') return frame::regex_columns(std::string(name));
  return frame::col(std::string(name));
}

}  // namespace

Result<std::vector<frame::Expr>> items_to_lit_exprs(const MixedList& items) {
  std::vector<frame::Expr> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    BRUMO_ASSIGN_OR_RETURN(auto e, item.to_lit_expr());
    out.push_back(std::move(e));
  }
  return out;
}

Result<OmbraObj> col_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym}));
  BRUMO_ASSIGN_OR_RETURN(auto name, args[0].as_str());
  return OmbraObj::expr(column_ref(name));
}

Result<OmbraObj> lit_builtin(Args args) {
  BRUMO_ASSIGN_OR_RETURN(auto e, args[0].to_lit_expr());
  return OmbraObj::expr(std::move(e));
}

Result<OmbraObj> as_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Args, ArgType::StrSym}));
  BRUMO_ASSIGN_OR_RETURN(auto e, args[0].to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto name, args[1].as_str());
  return OmbraObj::expr(e.alias(std::string(name)));
}

Result<OmbraObj> when_builtin(Args args) {
  BRUMO_ASSIGN_OR_RETURN(auto condition, args[0].to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto then, args[1].to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto otherwise, args[2].to_lit_expr());
  // One condition makes one branch; a further condition can be nested by passing another when
  // expression as the third argument.
  return OmbraObj::expr(frame::when({frame::WhenBranch{std::move(condition), std::move(then)}}, std::move(otherwise)));
}

Result<OmbraObj> fby_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Expr, ArgType::Args}));
  const OmbraObj& group_by = args[1];
  std::vector<frame::Expr> partitions;
  if (group_by.is(Kind::Expr)) {
    partitions.push_back(group_by.get<Kind::Expr>());
  } else {
    BRUMO_ASSIGN_OR_RETURN(auto items, group_by.to_items());
    auto exprs = items_to_lit_exprs(items);
    // The conversion error is replaced here, not passed on, so that the message shows the whole
    // grouping argument.
    if (!exprs.ok()) return BrumoErr::Err("Expect column names, got " + group_by.fmt());
    partitions = std::move(*exprs);
  }
  BRUMO_ASSIGN_OR_RETURN(auto collection, args[0].to_lit_expr());
  return OmbraObj::expr(collection.over(std::move(partitions)));
}

Result<OmbraObj> union_builtin(Args args) {
  // Two plain values are refused before the conversions, which could otherwise turn both into
  // literals and build a query node that no column takes part in.
  if (!args[0].is(Kind::Expr) && !args[1].is(Kind::Expr))
    return BrumoErr::NotYetImplemented("union for " + args[0].fmt_debug() + " and " + args[1].fmt_debug());
  BRUMO_ASSIGN_OR_RETURN(auto first, args[0].to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto second, args[1].to_lit_expr());
  return OmbraObj::expr(frame::set_union(std::move(first), std::move(second)));
}

}  // namespace brumo
