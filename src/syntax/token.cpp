/*
 * Gives tokens their names, equality and two printed forms. token_display and token_debug both
 * start from token_kind_name and then add the payload the kind calls for, a text or a single
 * character. Characters go through append_utf8, and debug texts through append_quoted_debug.
 */
#include "syntax/token.h"

#include <cstdio>

namespace brumo {

namespace {

// Indexed by the numeric value of TokenKind, so the order must match the enumerators. A new kind
// needs its name at the same position and a larger kTokenKindCount; a missing name at the end
// would leave a null pointer.
constexpr const char* kKindNames[kTokenKindCount] = {
    "Null", "Bool",  "Hex",   "Timestamp", "Datetime", "Duration", "Date",   "Time",   "Int",
    "Float", "Symbol", "Str",  "Column",    "Op",       "Id",       "Comment", "Punc",  "DelayedArg",
    "Nil",  "Fn",    "If",    "Else",      "While",    "Try",      "Catch",  "Return", "Raise",
    "Select", "Update", "Delete", "By",     "From",     "Where",    "Limit",
};

}  // namespace

const char* token_kind_name(TokenKind kind) {
  auto index = static_cast<unsigned>(kind);
  return index < static_cast<unsigned>(kTokenKindCount) ? kKindNames[index] : "?";
}

bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  // Only the payload that belongs to the kind counts, so a leftover ch in a text token does not
  // make two tokens differ.
  if (kind_has_text(kind)) return text == other.text;
  if (kind == TokenKind::Punc) return ch == other.ch;
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte takes the high bits and each continuation byte six more: U+00E9 gives 0xC0 | 3
    // and 0x80 | 0x29, the bytes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string token_display(const Token& token) {
  std::string out = token_kind_name(token.kind);
  // Must come before the kind_has_text test, which is also true for Comment and would print the
  // whole comment.
  if (token.kind == TokenKind::Comment) return out;
  if (kind_has_text(token.kind)) {
    out += '\'';
    out += token.text;
    out += '\'';
  } else if (token.kind == TokenKind::Punc) {
    out += '\'';
    append_utf8(out, token.ch);
    out += '\'';
  }
  return out;
}

void append_quoted_debug(std::string& out, std::string_view text) {
  out += '"';
  // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and pass the c <
  // 0x20 test; UTF-8 sequences are copied through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string token_debug(const Token& token) {
  std::string out = token_kind_name(token.kind);
  if (kind_has_text(token.kind)) {
    out += '(';
    append_quoted_debug(out, token.text);
    out += ')';
  } else if (token.kind == TokenKind::Punc) {
    out += "('";
    if (token.ch == '\'' || token.ch == '\\') out += '\\';
    append_utf8(out, token.ch);
    out += "')";
  }
  return out;
}

}  // namespace brumo
