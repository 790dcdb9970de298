/*
 * Rewrites a pattern in one left-to-right pass, copying it through except for Perl classes, which
 * become explicit Unicode sets. The scan tracks whether it is inside brackets: there a set goes in
 * as bare members, while outside it needs brackets of its own.
 */
#include "frame/text/regex_dialect.h"

namespace brumo::frame {
namespace {

// Members of the Unicode sets, as they go inside brackets.
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kWord = "\\pL\\pM\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kSpace =
    "\\t\\n\\v\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// Any letter not listed gets the space set, so callers test is_perl_class first.
std::string_view members(char c) {
  switch (c) {
    case 'd':
    case 'D': return kDigit;
    case 'w':
    case 'W': return kWord;
    default: return kSpace;
  }
}

bool is_perl_class(char c) {
  return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S';
}

bool negated(char c) { return c == 'D' || c == 'W' || c == 'S'; }

}  // namespace

std::string with_unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (e == 'Q') {  // quoted text runs to \E (or the end) untouched
        size_t end = p.find("\\E", i + 2);
        size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (is_perl_class(e)) {
        if (!in_class) {
          out += negated(e) ? "[^" : "[";
          out += members(e);
          out += ']';
        } else if (!negated(e)) {
          out += members(e);
        } else if (e == 'D') {
          // The complement of one property is itself a single member, so [\D] becomes [\P{Nd}]; \W
          // and \S negate a union, which cannot be listed as members.
          out += "\\P{Nd}";
        } else {
          out.append(p.substr(i, 2));
        }
        i += 2;
        continue;
      }
      // Taking both bytes together keeps an escaped bracket from changing in_class, and leaves the
      // d in \\d a plain letter.
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ] is a member
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
      // Copied whole, so that the ] of :] does not end the enclosing class.
      size_t end = p.find(":]", i + 2);
      size_t stop = end == std::string_view::npos ? p.size() : end + 2;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

}  // namespace brumo::frame
