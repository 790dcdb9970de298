// concat(sep, left, right): left, sep and right joined, for texts, symbols,
// their series (row by row) and query columns. The left operand decides
// whether the result is text or symbols.
#include "builtins/text/string_builtins.h"
#include "builtins/text/text_shapes.h"
#include "frame/expr/expr_strings.h"
#include "frame/symbols/symbols.h"
#include "frame/text/concat.h"
#include "value/arg_type.h"

namespace brumo {

Result<OmbraObj> concat_builtin(Args args) {
  const OmbraObj& sep = args[0];
  const OmbraObj& left = args[1];
  const OmbraObj& right = args[2];
  if (!is_text_atom(sep)) return BrumoErr::MismatchedTypeErr("str", type_name(sep));
  if (left.is(Kind::Expr) || right.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto l, left.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto r, right.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto text, sep.as_str());
    return OmbraObj::expr(frame::str_concat(std::move(l), std::move(r), std::string(text)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Str, ArgType::StrsSyms, ArgType::StrsSyms}));
  const std::string& separator = sep.get<Kind::String>();
  if (is_text_atom(left) && is_text_atom(right)) {
    // One allocation for the joined text: a text grown in a loop is copied
    // once per pass.
    const std::string_view l = *left.as_str(), r = *right.as_str();
    std::string text;
    text.reserve(l.size() + separator.size() + r.size());
    text.append(l).append(separator).append(r);
    return left.is(Kind::Symbol) ? OmbraObj::symbol(std::move(text)) : OmbraObj::string(std::move(text));
  }
  // An atom operand takes part as a one-row series, which the kernel
  // spreads over every row of the other side.
  BRUMO_ASSIGN_OR_RETURN(auto l, left.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto r, right.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_concat_texts(l, r, separator));
  if (left.is(Kind::Symbol) || frame::is_symbol_type(*l.type())) {
    BRUMO_ASSIGN_OR_RETURN(out, frame::as_symbols(out));
  }
  return OmbraObj::series(std::move(out));
}

}  // namespace brumo
