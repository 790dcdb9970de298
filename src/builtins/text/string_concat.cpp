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

bool is_concat_texts_builtin(const Func& fn) {
  return fn.is_built_in_fn && fn.f == &concat_builtin && fn.f_with_side_effect == nullptr && !fn.is_raw &&
         !fn.part_args && fn.missing_index.empty() && fn.arg_num == 3;
}

bool concat_texts_in_place(OmbraObj* args) {
  // A text left makes a text, as concat_builtin does; a symbol on the left
  // makes a symbol and takes the ordinary call.
  std::string* left = args[1].get_if<Kind::String>();
  const std::string* separator = std::as_const(args[0]).get_if<Kind::String>();
  if (left == nullptr || separator == nullptr || !is_text_atom(args[2])) return false;
  const std::string_view right = *args[2].as_str();
  left->append(*separator).append(right);
  return true;
}

}  // namespace brumo
