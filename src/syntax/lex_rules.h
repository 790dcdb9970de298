// The token rules of the lexer. Each rule matches at a start position and
// returns the position after its match, or kNoMatch; rules never look before
// their start nor past their end. They build no tokens: the lexer copies the
// matched slice once, when a rule has won.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "syntax/syntax_error.h"
#include "syntax/token.h"

namespace brumo::lex {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// Where a rule gave up after reading past its first character: the only
// failures that can outlast a step (unterminated strings, bad escapes).
struct DeepFailure {
  std::size_t pos = 0;
  std::vector<ExpectedItem> expected;
};

// Per-run state shared by the rules. Strings, columns and comments that run
// to the end of the text are remembered, so that the recovery retrying at
// every later character does not rescan the same tail again and again.
struct RuleContext {
  std::string_view src;
  std::optional<DeepFailure> deep;  // set by the last failing quoted rule of the step

  struct QuotedMemo {
    std::size_t start = kNoMatch;  // a scan that began here...
    std::size_t fail = 0;          // ...failed at this position
    std::vector<ExpectedItem> expected;
  };
  QuotedMemo string_memo, column_memo;
  std::size_t unterminated_line_comment = kNoMatch;
  std::size_t unterminated_block_comment = kNoMatch;
};

using RuleFn = std::size_t (*)(RuleContext&, std::size_t);

struct TokenRule {
  RuleFn match;
  TokenKind kind;
  const char* label;  // what the rule offers when it fails at its first character
  // Every byte a match can begin with: at any other byte the rule fails at
  // once and touches no state, so the lexer need not call it there.
  const char* starts;
};

// The 23 rules in their fixed try order: the first that matches wins.
const std::vector<TokenRule>& token_rules();

// Inline: the lexer asks them for nearly every byte of identifiers.
inline bool is_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }
inline bool is_punctuation(char c) {
  switch (c) {
    case '(': case ')': case '[': case ']': case '{': case '}': case ';': case ',': return true;
    default: return false;
  }
}

}  // namespace brumo::lex
