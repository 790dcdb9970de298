/*
 * Turns one literal token into a runtime value, or into a parser error located at the token's
 * span. literal_to_obj switches on the token kind: numbers, booleans, times and symbols go to a
 * reader with their text and span, while null, strings and columns are built in place. The
 * functions here hold no state of their own, so tokens can be converted in any order.
 */
#include "syntax/literal_conversion.h"

#include <string>
#include <vector>

#include "frame/expr/expr.h"
#include "frame/symbols/symbols.h"
#include "syntax/literal_kinds.h"
#include "syntax/located_errors.h"

namespace brumo {
namespace {

// The dataframe layer's selection for a column name: "*" is every column,
// "^...$" a regular expression over the names, anything else one column.
frame::Expr column_expr(std::string_view name) {
  if (name == "*") return frame::all_columns();
  // The length test keeps front() and back() off an empty name, where they are undefined. The
  // anchors stay in the pattern: "^a.*$" is passed on whole.
  if (name.size() >= 2 && name.front() == '^' && name.back() == '$') return frame::regex_columns(std::string(name));
  return frame::col(std::string(name));
}

}  // namespace

// Each backtick opens a name that runs to the next one, and text before the first is dropped.
// "`a`b" gives the names a and b and so a series, "`a" an atom, and a lone backtick an atom with
// an empty name.
Result<OmbraObj> convert_symbol_literal(std::string_view text, Span span, const ParseContext& context) {
  const size_t first = text.find('`');
  if (first == std::string_view::npos) return OmbraObj::symbol(std::string(text));
  std::vector<std::string> names;
  size_t start = first + 1;
  for (;;) {
    const size_t next = text.find('`', start);
    if (next == std::string_view::npos) {
      names.emplace_back(text.substr(start));
      break;
    }
    names.emplace_back(text.substr(start, next - start));
    start = next + 1;
  }
  if (names.size() == 1) return OmbraObj::symbol(std::move(names[0]));
  auto series = frame::symbol_series(std::string(), names);
  if (!series.ok()) return parser_error_from_df_err(series.error(), span, context);
  return OmbraObj::series(std::move(*series));
}

Result<OmbraObj> literal_to_obj(const Token& token, Span span, const ParseContext& context) {
  switch (token.kind) {
    case TokenKind::Null: return OmbraObj::null();
    case TokenKind::Bool: return convert_bool_literal(token.text, span, context);
    case TokenKind::Hex: return convert_hex_literal(token.text, span, context);
    case TokenKind::Int: return convert_int_literal(token.text, span, context);
    case TokenKind::Float: return convert_float_literal(token.text, span, context);
    case TokenKind::Timestamp:
    case TokenKind::Datetime:
    case TokenKind::Duration:
    case TokenKind::Date:
    case TokenKind::Time: return convert_temporal_literal(token.kind, token.text, span, context);
    case TokenKind::Symbol: return convert_symbol_literal(token.text, span, context);
    // Escapes stay as written: the lexer keeps them undecoded.
    case TokenKind::Str: return OmbraObj::string(token.text);
    case TokenKind::Column: return OmbraObj::expr(column_expr(token.text));
    default: break;
  }
  return parser_error_at("Unexpected rule for ombra obj: " + token_debug(token), span, context);
}

}  // namespace brumo
