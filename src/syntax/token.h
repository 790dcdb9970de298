// The tokens shared by the brumo and tarvik syntaxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/span.h"

namespace brumo {

// Codes are fixed: 0-15 carry a text, Punc carries one character, the rest
// carry nothing.
enum class TokenKind : std::uint8_t {
  Null = 0,
  Bool,
  Hex,
  Timestamp,
  Datetime,
  Duration,
  Date,
  Time,
  Int,
  Float,
  Symbol,
  Str,
  Column,
  Op,
  Id,
  Comment,
  Punc,
  DelayedArg,
  Nil,
  Fn,
  If,
  Else,
  While,
  Try,
  Catch,
  Return,
  Raise,
  Select,
  Update,
  Delete,
  By,
  From,
  Where,
  Limit,
};

constexpr int kTokenKindCount = 34;

inline bool kind_has_text(TokenKind kind) { return static_cast<int>(kind) <= static_cast<int>(TokenKind::Comment); }
// Kinds Null..Column: the tokens a literal node may hold.
inline bool kind_is_literal(TokenKind kind) { return static_cast<int>(kind) <= static_cast<int>(TokenKind::Column); }

const char* token_kind_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Nil;
  std::string text;  // kinds 0-15 only
  char32_t ch = 0;   // Punc only

  static Token with_text(TokenKind kind, std::string_view text) { return Token{kind, std::string(text), 0}; }
  static Token punc(char32_t c) { return Token{TokenKind::Punc, {}, c}; }
  static Token bare(TokenKind kind) { return Token{kind, {}, 0}; }

  // Kind and payload: texts byte for byte, Punc by character, the rest by kind.
  bool operator==(const Token& other) const;
};

struct SpannedToken {
  Token token;
  Span span;
};

// Display form used inside error messages: Int'12', Punc'(', Comment, Fn.
std::string token_display(const Token& token);
// Structural form used by the tree's debug text: Int("12"), Punc('('), Fn.
std::string token_debug(const Token& token);

// Appends a text in double quotes with the standard escapes.
void append_quoted_debug(std::string& out, std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace brumo
