/*
 * Matches tokens straight on the source bytes: a matcher takes a position and returns the one just
 * past its match, or kNoMatch. Small item matchers for numbers, dates and times are combined by
 * repeat_separated() into vector literals, and token_rules() pairs the finished matchers with a
 * token kind, a label and their possible first characters. Values are neither decoded nor
 * range-checked. Failed scans of comments and quoted texts are remembered in RuleContext, so one
 * context must stay with one source text.
 */
#include "syntax/lex_rules.h"

#include <cstring>

#include "syntax/utf8_text.h"

namespace brumo::lex {

namespace {

using Src = std::string_view;

bool at(Src s, std::size_t p, char c) { return p < s.size() && s[p] == c; }
bool digit(Src s, std::size_t p) { return p < s.size() && s[p] >= '0' && s[p] <= '9'; }

std::size_t literal(Src s, std::size_t p, std::string_view word) {
  // The clamp is needed because substr() throws when the position lies beyond the end.
  return s.substr(p < s.size() ? p : s.size()).starts_with(word) ? p + word.size() : kNoMatch;
}

std::size_t digits(Src s, std::size_t p) {
  while (digit(s, p)) ++p;
  return p;
}

// "0" alone, or a digit 1-9 and any digits: no leading zeros.
std::size_t unsigned_int(Src s, std::size_t p) {
  if (!digit(s, p)) return kNoMatch;
  // In 007 the match ends after the first 0.
  return s[p] == '0' ? p + 1 : digits(s, p + 1);
}

std::size_t two_digits(Src s, std::size_t p) { return digit(s, p) && digit(s, p + 1) ? p + 2 : kNoMatch; }

// Exactly one White_Space character separates the items of a vector literal.
std::size_t separator(Src s, std::size_t p) {
  // The length is in bytes, as some white space takes more than one. Two spaces in a row end a
  // vector, because the second is not the start of an item.
  std::size_t len = whitespace_len(s, p);
  return len ? p + len : kNoMatch;
}

using ItemFn = std::size_t (*)(Src, std::size_t);

// (separator, item) repeated as long as both match.
std::size_t repeat_separated(Src s, std::size_t p, ItemFn item) {
  for (;;) {
    std::size_t a = separator(s, p);
    if (a == kNoMatch) return p;
    std::size_t b = item(s, a);
    // p moves only when separator and item both match, so in 1 2 x the space before x is not part
    // of the vector.
    if (b == kNoMatch) return p;
    p = b;
  }
}

std::size_t suffix(Src s, std::size_t p, const char* letters) {
  // strchr() also finds the terminating zero, so without the test a zero byte in the source would
  // pass as a letter.
  if (p >= s.size() || s[p] == '\0' || !std::strchr(letters, s[p])) return kNoMatch;
  // The digits are optional: 5i and 5i32 both match.
  return digits(s, p + 1);
}

std::size_t optional_suffix(Src s, std::size_t p, const char* letters) {
  std::size_t q = suffix(s, p, letters);
  return q == kNoMatch ? p : q;
}

// ---- number items ----

std::size_t int_item(Src s, std::size_t p) { return unsigned_int(s, at(s, p, '-') ? p + 1 : p); }

std::size_t null_item(Src s, std::size_t p) { return literal(s, p, "0n"); }

std::size_t null_run(Src s, std::size_t p) {
  std::size_t q = null_item(s, p);
  return q == kNoMatch ? q : repeat_separated(s, q, null_item);
}

std::size_t infinity_item(Src s, std::size_t p) { return literal(s, at(s, p, '-') ? p + 1 : p, "0w"); }

std::size_t decimal_float_item(Src s, std::size_t p) {
  std::size_t q = unsigned_int(s, at(s, p, '-') ? p + 1 : p);
  // A digit is required on both sides of the point, so 1. is no float.
  if (q == kNoMatch || !at(s, q, '.') || !digit(s, q + 1)) return kNoMatch;
  q = digits(s, q + 1);
  if (at(s, q, 'e') || at(s, q, 'E')) {
    std::size_t e = q + 1;
    if (at(s, e, '-')) ++e;
    std::size_t x = unsigned_int(s, e);
    if (x != kNoMatch) q = x;  // without an integer the letter is left to a suffix
  }
  return q;
}

std::size_t float_item(Src s, std::size_t p) {
  std::size_t q = infinity_item(s, p);
  return q != kNoMatch ? q : decimal_float_item(s, p);
}

std::size_t null_or_int(Src s, std::size_t p) {
  // Nulls go first because int_item() would match just the 0 of 0n.
  std::size_t q = null_run(s, p);
  return q != kNoMatch ? q : int_item(s, p);
}

std::size_t null_float_or_int(Src s, std::size_t p) {
  std::size_t q = null_run(s, p);
  if (q != kNoMatch) return q;
  q = float_item(s, p);
  return q != kNoMatch ? q : int_item(s, p);
}

// ---- number rules ----

std::size_t float_suffixed(RuleContext& c, std::size_t p) {
  std::size_t q = null_float_or_int(c.src, p);  // the first item that matches stands
  // The suffix is required here. For 0n 1.5f the null run ends before the space, no suffix
  // follows, and the text is left to float_vector_after_nulls().
  return q == kNoMatch ? q : suffix(c.src, q, "ef");
}

std::size_t int_suffixed(RuleContext& c, std::size_t p) {
  std::size_t q = null_or_int(c.src, p);
  return q == kNoMatch ? q : suffix(c.src, q, "hiu");
}

std::size_t float_vector_after_nulls(RuleContext& c, std::size_t p) {
  Src s = c.src;
  std::size_t q = null_item(s, p);
  if (q == kNoMatch) return q;
  q = repeat_separated(s, q, null_item);
  std::size_t r = repeat_separated(s, q, float_item);
  if (r == q) return kNoMatch;  // a float item must follow the nulls directly
  // Once one float has been seen, nulls and integers may follow: 0n 1.5 2 is a float vector, while
  // 0n 1 2 fails above and is left to int_vector_after_nulls().
  r = repeat_separated(s, r, null_float_or_int);
  return optional_suffix(s, r, "ef");
}

std::size_t int_vector_after_nulls(RuleContext& c, std::size_t p) {
  Src s = c.src;
  std::size_t q = null_item(s, p);
  if (q == kNoMatch) return q;
  q = repeat_separated(s, q, null_item);
  // The first integer is matched by hand, as repeat_separated() would also accept none and turn a
  // plain null run into an int vector.
  std::size_t a = separator(s, q);
  if (a == kNoMatch) return kNoMatch;
  q = int_item(s, a);
  if (q == kNoMatch) return kNoMatch;
  q = repeat_separated(s, q, null_or_int);
  return optional_suffix(s, q, "hiu");
}

std::size_t null_rule(RuleContext& c, std::size_t p) { return null_run(c.src, p); }

std::size_t hex_literal(RuleContext& c, std::size_t p) {
  Src s = c.src;
  std::size_t q = literal(s, p, "0x");
  if (q == kNoMatch) return q;
  std::size_t start = q;
  while (q < s.size() && ((s[q] >= '0' && s[q] <= '9') || (s[q] >= 'a' && s[q] <= 'f') || (s[q] >= 'A' && s[q] <= 'F')))
    ++q;
  return q == start ? kNoMatch : q;
}

std::size_t bool_literal(RuleContext& c, std::size_t p) {
  Src s = c.src;
  std::size_t q = p;
  while (at(s, q, '0') || at(s, q, '1')) ++q;
  return q != p && at(s, q, 'b') ? q + 1 : kNoMatch;
}

std::size_t float_vector(RuleContext& c, std::size_t p) {
  std::size_t q = float_item(c.src, p);
  if (q == kNoMatch) return q;
  q = repeat_separated(c.src, q, null_float_or_int);
  return optional_suffix(c.src, q, "ef");
}

std::size_t int_vector_float_suffix(RuleContext& c, std::size_t p) {
  std::size_t q = int_item(c.src, p);
  if (q == kNoMatch) return q;
  q = repeat_separated(c.src, q, null_or_int);
  // The suffix turns the whole vector into floats, as in 1 2 3f, and it is required: without it
  // the text is left to int_vector().
  return suffix(c.src, q, "ef");
}

std::size_t int_vector(RuleContext& c, std::size_t p) {
  std::size_t q = int_item(c.src, p);
  if (q == kNoMatch) return q;
  q = repeat_separated(c.src, q, null_or_int);
  return optional_suffix(c.src, q, "hiu");
}

// ---- temporal items and rules ----

std::size_t date_item(Src s, std::size_t p) {
  std::size_t q = digits(s, p);
  // The year has four digits or more; month and day have exactly two, and any value passes, so
  // 2024.99.99 matches.
  if (q - p < 4 || !at(s, q, '.')) return kNoMatch;
  q = two_digits(s, q + 1);
  if (q == kNoMatch || !at(s, q, '.')) return kNoMatch;
  return two_digits(s, q + 1);
}

std::size_t time_item(Src s, std::size_t p) {
  std::size_t q = two_digits(s, p);
  for (int field = 0; field < 2 && q != kNoMatch; ++field) q = at(s, q, ':') ? two_digits(s, q + 1) : kNoMatch;
  if (q == kNoMatch) return q;
  if (at(s, q, '.') && digit(s, q + 1)) {
    // q is at the point, so the digits run from q + 1 to q + 9 and a tenth is left unread.
    std::size_t f = q + 1;
    while (f < q + 10 && digit(s, f)) ++f;  // at most nine fraction digits
    q = f;
  }
  return q;
}

std::size_t optional_time(Src s, std::size_t p) {
  std::size_t q = time_item(s, p);
  return q == kNoMatch ? p : q;
}

std::size_t date_then_letter(Src s, std::size_t p, char letter) {
  std::size_t q = date_item(s, p);
  if (q == kNoMatch || !at(s, q, letter)) return kNoMatch;
  // The time may be missing after the letter: 2024.01.15D is a complete item.
  return optional_time(s, q + 1);
}

std::size_t timestamp_item(Src s, std::size_t p) { return date_then_letter(s, p, 'D'); }
std::size_t datetime_item(Src s, std::size_t p) { return date_then_letter(s, p, 'T'); }

std::size_t duration_item(Src s, std::size_t p) {
  std::size_t q = unsigned_int(s, at(s, p, '-') ? p + 1 : p);
  if (q == kNoMatch || !at(s, q, 'D')) return kNoMatch;
  return optional_time(s, q + 1);
}

template <ItemFn Item>
std::size_t temporal_vector(RuleContext& c, std::size_t p) {
  std::size_t q = Item(c.src, p);
  // The items are all of one kind: 2024.01.15 12:00:00 ends after the date.
  return q == kNoMatch ? q : repeat_separated(c.src, q, Item);
}

// ---- comments, quoted texts, symbols, identifiers, operators ----

ExpectedItem char_item(char c) { return ExpectedItem{ExpectedItem::Kind::Token, std::string(1, c)}; }

std::size_t line_comment(RuleContext& c, std::size_t p) {
  Src s = c.src;
  if (literal(s, p, "//") == kNoMatch) return kNoMatch;
  // If no newline follows an earlier comment start, none follows a later one, so the search need
  // not run to the end again for each //.
  if (c.unterminated_line_comment != kNoMatch && p > c.unterminated_line_comment) return kNoMatch;
  std::size_t nl = s.find('\n', p + 2);
  if (nl == Src::npos) {
    c.unterminated_line_comment = p;
    return kNoMatch;
  }
  return nl + 1;
}

std::size_t block_comment(RuleContext& c, std::size_t p) {
  Src s = c.src;
  if (literal(s, p, "/*") == kNoMatch) return kNoMatch;
  if (c.unterminated_block_comment != kNoMatch && p > c.unterminated_block_comment) return kNoMatch;
  std::size_t close = s.find("*/", p + 2);
  if (close == Src::npos) {
    c.unterminated_block_comment = p;
    c.deep = DeepFailure{s.size(), {char_item('*')}};
    return kNoMatch;
  }
  return close + 2;
}

// Strings and columns: delimiters, plain characters and backslash escapes,
// read but not decoded.
std::size_t quoted(RuleContext& c, std::size_t p, char delim, const char* escapes, RuleContext::QuotedMemo& memo) {
  Src s = c.src;
  if (!at(s, p, delim)) return kNoMatch;
  // A later opening delimiter inside a scan that failed reads the same items
  // from the next character on, so it fails at the same place.
  if (memo.start != kNoMatch && p > memo.start && p < memo.fail) {
    // c.deep is set again from the memo, so the failure reads the same as if the scan had been
    // repeated.
    c.deep = DeepFailure{memo.fail, memo.expected};
    return kNoMatch;
  }
  std::size_t q = p + 1;
  for (;;) {
    if (q >= s.size()) {
      memo = {p, s.size(), {char_item(delim)}};
      break;
    }
    char ch = s[q];
    if (ch == delim) return q + 1;
    if (ch == '\\') {
      if (q + 1 < s.size() && s[q + 1] != '\0' && std::strchr(escapes, s[q + 1])) {
        q += 2;
        continue;
      }
      std::vector<ExpectedItem> expected;
      for (const char* e = escapes; *e; ++e) expected.push_back(char_item(*e));
      // A bad escape fails at the character after the backslash: with p at 0, "a\q" has its
      // backslash at 2 and fails at 3. A backslash at the very end fails at the end of the source.
      memo = {p, q + 1 < s.size() ? q + 1 : s.size(), std::move(expected)};
      break;
    }
    ++q;  // continuation bytes of multi-byte characters are never a delimiter or a backslash
  }
  c.deep = DeepFailure{memo.fail, memo.expected};
  return kNoMatch;
}

// Strings and columns have separate memos, since a failed scan for one delimiter says nothing
// about the other.
std::size_t string_literal(RuleContext& c, std::size_t p) { return quoted(c, p, '"', "\\/\"bfnrt", c.string_memo); }
std::size_t column_literal(RuleContext& c, std::size_t p) { return quoted(c, p, '\'', "\\/'bfnrt", c.column_memo); }

bool symbol_char(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '.' ||
         ch == '/' || ch == ':' || ch == '\\' || ch == '_';
}

std::size_t symbol_literal(RuleContext& c, std::size_t p) {
  Src s = c.src;
  if (!at(s, p, '`')) return kNoMatch;
  // Backticks inside the run are kept, so `a`b is one token, and a lone backtick matches too.
  std::size_t q = p + 1;
  while (q < s.size() && (s[q] == '`' || symbol_char(s[q]))) ++q;
  return q;
}

std::size_t identifier(Src s, std::size_t p) {
  if (p >= s.size() || !is_identifier_start(s[p])) return kNoMatch;
  ++p;
  while (p < s.size() && is_identifier_char(s[p])) ++p;
  return p;
}

// ('.' identifier) parts; a final full stop without an identifier is given back.
std::size_t dotted_parts(Src s, std::size_t p, int& count) {
  for (;;) {
    if (!at(s, p, '.')) return p;
    std::size_t q = identifier(s, p + 1);
    if (q == kNoMatch) return p;
    p = q;
    ++count;
  }
}

std::size_t dot_identifier(RuleContext& c, std::size_t p) {
  int count = 0;
  std::size_t q = dotted_parts(c.src, p, count);
  return count ? q : kNoMatch;
}

std::size_t dotted_identifier(RuleContext& c, std::size_t p) {
  std::size_t q = identifier(c.src, p);
  if (q == kNoMatch) return q;
  int count = 0;
  q = dotted_parts(c.src, q, count);
  // A name without a full stop, such as a, is no match here.
  return count ? q : kNoMatch;
}

constexpr const char* kOperatorChars = "+*-/!<>=:.$?@~_&|#^%";

bool operator_char(char ch) { return ch != '\0' && std::strchr(kOperatorChars, ch); }

std::size_t operator_run(RuleContext& c, std::size_t p) {
  Src s = c.src;
  // Takes the longest run, so +- is one operator and not two.
  std::size_t q = p;
  while (q < s.size() && operator_char(s[q])) ++q;
  return q == p ? kNoMatch : q;
}

}  // namespace


namespace {

// These strings list the characters a matcher can begin with; they must change along with the
// matcher.
constexpr const char* kSlash = "/";
constexpr const char* kZero = "0";
constexpr const char* kBoolDigit = "01";
constexpr const char* kDigit = "0123456789";
constexpr const char* kSignedDigit = "-0123456789";
constexpr const char* kIdentifierStart = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";

}  // namespace

const std::vector<TokenRule>& token_rules() {
  // Read in order, the fuller forms stand before those that would match just their start:
  // float_vector() would take 2024.01 from the date 2024.01.15, int_vector() the 12 of 12:00:00,
  // and null_rule() the first item of 0n 1. Comments stand before operators because / is an
  // operator character, and numbers because - is one.
  static const std::vector<TokenRule>& rules = *new std::vector<TokenRule>{
      {line_comment, TokenKind::Comment, "comment", kSlash},
      {block_comment, TokenKind::Comment, "comment", kSlash},
      {float_suffixed, TokenKind::Float, "number", kSignedDigit},
      {int_suffixed, TokenKind::Int, "number", kSignedDigit},
      {float_vector_after_nulls, TokenKind::Float, "number", kZero},
      {int_vector_after_nulls, TokenKind::Int, "number", kZero},
      {null_rule, TokenKind::Null, "number", kZero},
      {hex_literal, TokenKind::Hex, "number", kZero},
      {bool_literal, TokenKind::Bool, "number", kBoolDigit},
      {temporal_vector<duration_item>, TokenKind::Duration, "temporal literal", kSignedDigit},
      {temporal_vector<timestamp_item>, TokenKind::Timestamp, "temporal literal", kDigit},
      {temporal_vector<datetime_item>, TokenKind::Datetime, "temporal literal", kDigit},
      {temporal_vector<date_item>, TokenKind::Date, "temporal literal", kDigit},
      {temporal_vector<time_item>, TokenKind::Time, "temporal literal", kDigit},
      {float_vector, TokenKind::Float, "number", kSignedDigit},
      {int_vector_float_suffix, TokenKind::Float, "number", kSignedDigit},
      {int_vector, TokenKind::Int, "number", kSignedDigit},
      {symbol_literal, TokenKind::Symbol, "symbol", "`"},
      {string_literal, TokenKind::Str, "string", "\""},
      {column_literal, TokenKind::Column, "column", "'"},
      {dot_identifier, TokenKind::Id, "identifier", "."},
      {dotted_identifier, TokenKind::Id, "identifier", kIdentifierStart},
      {operator_run, TokenKind::Op, "operator", kOperatorChars},
  };  // never destroyed
  return rules;
}

}  // namespace brumo::lex
