// The lexer of both syntaxes: source text to tokens with byte spans.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "syntax/syntax_error.h"
#include "syntax/token.h"

namespace brumo {

struct LexResult {
  // Present only when the whole text was consumed; the recovery may have
  // skipped unreadable stretches, each of which left an error.
  std::optional<std::vector<SpannedToken>> tokens;
  // The first errors in full; a text full of errors counts the rest only,
  // so what is kept stays small whatever the text.
  std::vector<SyntaxError> errors;
  std::size_t errors_not_kept = 0;
};

// Lexes a whole source. Tokens are tried in a fixed order and the first rule
// that matches wins (not the longest match). Text that is not valid UTF-8 is
// refused with one error at its first bad byte.
LexResult lex_source(std::string_view source);

}  // namespace brumo
