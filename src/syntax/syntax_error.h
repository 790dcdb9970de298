// The error record of the lexer and of both grammars, in text form: tokens and
// characters are already turned into their display texts, so one renderer
// serves both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "syntax/span.h"

namespace brumo {

struct ExpectedItem {
  enum class Kind : unsigned char { Token, Label, Identifier, Any, SomethingElse, EndOfInput };
  Kind kind = Kind::SomethingElse;
  std::string text;  // Token: display text of the token or character; Label/Identifier: the name

  bool operator==(const ExpectedItem&) const = default;
};

struct ErrorContext {
  std::string label;
  Span span;
};

struct SyntaxError {
  Span span;
  bool is_custom = false;
  std::string custom_message;
  std::optional<std::string> found;  // display text of what was found; none at the end of input
  std::vector<ExpectedItem> expected;
  std::vector<ErrorContext> contexts;

  static SyntaxError custom(Span span, std::string message) {
    SyntaxError e;
    e.span = span;
    e.is_custom = true;
    e.custom_message = std::move(message);
    return e;
  }
};

// "found 'x' expected a, b, or c", or the custom message.
std::string reason_text(const SyntaxError& error);
// The reason followed by " in <label> at <start>..<end>" per context.
std::string message_text(const SyntaxError& error);
std::string expected_item_text(const ExpectedItem& item);

// Adds the expected items of other that are not yet listed.
void append_expected(std::vector<ExpectedItem>& into, const std::vector<ExpectedItem>& other);

}  // namespace brumo
