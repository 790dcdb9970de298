// join(separator, strings) and split(separator, string): the separator
// comes first. join of a column of texts gives one text; of a column of
// lists of texts, one text per row. split of an atom gives the pieces as a
// series; of a column, one list of pieces per row.
#include "builtins/text/string_builtins.h"
#include "builtins/text/text_shapes.h"
#include "frame/expr/expr_strings.h"
#include "frame/symbols/symbols.h"
#include <arrow/api.h>

#include "frame/text/split.h"
#include "value/arg_type.h"

namespace brumo {

Result<OmbraObj> join_builtin(Args args) {
  const OmbraObj& sep = args[0];
  const OmbraObj& strings = args[1];
  if (sep.is(Kind::Expr) || strings.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto s, sep.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto x, strings.to_lit_expr());
    return OmbraObj::expr(frame::list_join(std::move(x), std::move(s)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Args}));
  BRUMO_ASSIGN_OR_RETURN(auto text, sep.as_str());
  if (is_text_atom(strings)) return strings;
  if (const auto* column = strings.get_if<Kind::Series>()) {
    if (frame::is_text_column(*column)) {
      BRUMO_ASSIGN_OR_RETURN(auto joined, frame::join_column(*column, text));
      return frame::is_symbol_type(*column->type()) ? OmbraObj::symbol(std::move(joined))
                                                      : OmbraObj::string(std::move(joined));
    }
    if (frame::is_list_column(*column)) {
      const auto& item = *column->type()->field(0)->type();
      if (frame::is_symbol_type(item)) {
        // The items of a list to be joined must be texts; symbols are not.
        return BrumoErr::Err("invalid series dtype: expected a list of texts, got " + column->type()->ToString());
      }
      if (frame::is_text_type(item)) {
        BRUMO_ASSIGN_OR_RETURN(auto seps, OmbraObj::string(std::string(text)).atom_to_series());
        BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_list_join(*column, seps));
        return OmbraObj::series(std::move(out));
      }
    }
  }
  return BrumoErr::UnsupportedUnaryOpErr("join", type_name(strings));
}

Result<OmbraObj> split_builtin(Args args) {
  const OmbraObj& sep = args[0];
  const OmbraObj& string = args[1];
  if (sep.is(Kind::Expr) || string.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto s, sep.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto x, string.to_lit_expr());
    return OmbraObj::expr(frame::str_split(std::move(x), std::move(s)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Str, ArgType::StrsSyms}));
  const std::string& separator = sep.get<Kind::String>();
  if (is_text_atom(string)) {
    BRUMO_ASSIGN_OR_RETURN(auto text, string.as_str());
    std::vector<std::string> pieces;
    for (auto piece : frame::split_pieces(text, separator)) pieces.emplace_back(piece);
    if (string.is(Kind::Symbol)) {
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::symbol_series("", pieces));
      return OmbraObj::series(std::move(out));
    }
    arrow::StringBuilder builder;
    auto status = builder.AppendValues(pieces);
    std::shared_ptr<arrow::Array> out;
    if (status.ok()) status = builder.Finish(&out);
    if (!status.ok()) return BrumoErr::EvalErr(status.message());
    return OmbraObj::series(frame::Series("", out));
  }
  BRUMO_ASSIGN_OR_RETURN(auto seps, sep.atom_to_series());
  auto out = frame::series_split(string.get<Kind::Series>(), seps);
  if (!out.ok()) return BrumoErr::EvalErr(out.error().message());
  return OmbraObj::series(std::move(*out));
}

}  // namespace brumo
