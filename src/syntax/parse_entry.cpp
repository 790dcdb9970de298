/*
 * Runs the lexer and then the grammar, and stops at the first of the two that reports errors. The
 * result holds a tree only when neither did; otherwise it holds the joined reports.
 */
#include "syntax/parse_entry.h"

#include <utility>

#include "syntax/grammar.h"
#include "syntax/lexer.h"
#include "syntax/syntax_reports.h"

namespace brumo {

Syntax syntax_for_source_name(std::string_view source_name) {
  // The match is on exact bytes: "a.bru" gives Brumo, while "a.BRU" and an empty name give Tarvik.
  return source_name.ends_with(".bru") ? Syntax::Brumo : Syntax::Tarvik;
}

ParsedSource parse_to_tree(std::string_view source, std::string_view source_name) {
  ParsedSource out;
  out.syntax = syntax_for_source_name(source_name);
  LexResult lexed = lex_source(source);
  if (!lexed.errors.empty() || !lexed.tokens) {
    out.lexer_failed = true;
    out.error_text = collect_syntax_errors(lexed.errors, source_name, source, lexed.errors_not_kept);
    return out;
  }
  std::vector<SpannedToken> tokens = std::move(*lexed.tokens);
  // Comments must go before the tree takes the tokens, since the grammar would meet them as
  // ordinary tokens.
  std::erase_if(tokens, [](const SpannedToken& t) { return t.token.kind == TokenKind::Comment; });
  auto tree = std::make_unique<SyntaxTree>(out.syntax, std::move(tokens), source.size());
  std::size_t not_kept = 0;
  std::vector<SyntaxError> errors = parse_tokens(*tree, not_kept);
  if (!errors.empty()) {
    out.error_text = rewrite_first_expected(collect_syntax_errors(errors, source_name, source, not_kept));
    return out;
  }
  out.tree = std::move(tree);
  return out;
}

}  // namespace brumo
