#include "frame/text/pattern_shape.h"

#include <cctype>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brumo::frame {
namespace {

bool is_operator(char c) { return c == '\0' || std::strchr("\\^$.|?*+()[]{}", c) != nullptr; }

// The bytes of the UTF-8 character whose first byte is `b` (a stray byte
// counts as one).
size_t char_width(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Past the bracketed class that starts at p[i] == '['; nullopt where the
// class holds a nested bracket (named classes) or does not close.
std::optional<size_t> past_class(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading ] is a member
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '[') return std::nullopt;
    j += p[j] == '\\' ? 2 : 1;
  }
  if (j >= p.size()) return std::nullopt;
  return j + 1;
}

// Past the group that starts at p[i] == '('.
std::optional<size_t> past_group(std::string_view p, size_t i) {
  size_t j = i + 1;
  int depth = 1;
  while (j < p.size() && depth > 0) {
    const char c = p[j];
    if (c == '\\') {
      j += 2;
    } else if (c == '[') {
      auto past = past_class(p, j);
      if (!past) return std::nullopt;
      j = *past;
    } else {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      ++j;
    }
  }
  if (depth > 0) return std::nullopt;
  return j;
}

// The runs of plain characters that every match holds, left to right:
// characters outside groups and classes that no repetition makes
// optional. Groups and classes are stepped over (their content may vary);
// what this reading does not follow gives nullopt.
std::optional<std::vector<std::string>> required_pieces(std::string_view p) {
  std::vector<std::string> out;
  std::string run;
  size_t last = std::string::npos;  // where the run's last character starts
  auto end_run = [&] {
    if (!run.empty()) out.push_back(run);
    run.clear();
    last = std::string::npos;
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    switch (c) {
      case '\0':
      case '|':  // alternatives: no piece need be in every match
      case '{':  // repetition counts
      case ')': return std::nullopt;
      case '*':
      case '?':
        if (last != std::string::npos) run.resize(last);  // the character may be absent
        end_run();
        ++i;
        break;
      case '+':
      case '.':
      case '^':
      case '$':
        end_run();
        ++i;
        break;
      case '[': {
        end_run();
        auto past = past_class(p, i);
        if (!past) return std::nullopt;
        i = *past;
        break;
      }
      case '(': {
        // Flags may change how the rest of the pattern reads.
        if (p.substr(i, 2) == "(?" && p.substr(i, 3) != "(?:") return std::nullopt;
        end_run();
        auto past = past_group(p, i);
        if (!past) return std::nullopt;
        i = *past;
        break;
      }
      case '\\': {
        if (i + 1 >= p.size()) return std::nullopt;
        const auto e = static_cast<unsigned char>(p[i + 1]);
        if (e < 0x80 && std::ispunct(e)) {
          last = run.size();
          run += static_cast<char>(e);
        } else if (e == 'Q' || e == 'p' || e == 'P' || e == 'x') {
          return std::nullopt;
        } else {
          end_run();  // a class, an assertion or a control character
        }
        i += 2;
        break;
      }
      default: {
        const size_t width = std::min(char_width(static_cast<unsigned char>(c)), p.size() - i);
        last = run.size();
        run.append(p.substr(i, width));
        i += width;
      }
    }
  }
  end_run();
  return out;
}

}  // namespace

PatternShape pattern_shape(std::string_view pattern, bool literal) {
  PatternShape out;
  if (literal) {
    out.kind = PatternShape::Kind::Contains;
    out.text = std::string(pattern);
    return out;
  }
  std::string_view body = pattern;
  const bool start = !body.empty() && body.front() == '^';
  if (start) body.remove_prefix(1);
  const bool end = !body.empty() && body.back() == '$';
  if (end) body.remove_suffix(1);
  bool plain = true;
  for (char c : body) plain = plain && !is_operator(c);
  if (plain) {
    using Kind = PatternShape::Kind;
    out.kind = start && end ? Kind::Equal : start ? Kind::Prefix : end ? Kind::Suffix : Kind::Contains;
    out.text = std::string(body);
    return out;
  }
  if (auto pieces = required_pieces(pattern)) out.required = std::move(*pieces);
  return out;
}

namespace {

// Where `piece` (two bytes or more) first starts in text[from..]: 16
// starting places at a time are tested on the piece's first and last
// bytes, and only places that pass both are compared in full. Texts made
// of few distinct words give memchr on the first byte a hit every few
// bytes; the pair of bytes rules out nearly all of them.
size_t find_piece(std::string_view text, std::string_view piece, size_t from) {
  const size_t m = piece.size();
  if (from > text.size() || text.size() - from < m) return std::string_view::npos;
  const char* s = text.data() + from;
  const size_t starts = text.size() - from - m + 1;  // places a match may start
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(piece.front()), last = _mm_set1_epi8(piece.back());
  for (; i + 16 <= starts; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const auto k = static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + i + k, piece.data(), m) == 0) return from + i + k;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < starts; ++i)
    if (s[i] == piece.front() && s[i + m - 1] == piece.back() && std::memcmp(s + i, piece.data(), m) == 0)
      return from + i;
  return std::string_view::npos;
}

}  // namespace

bool holds_in_order(std::string_view text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& piece : pieces) {
    const size_t found = piece.size() < 2 ? text.find(piece, at) : find_piece(text, piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
  return true;
}

}  // namespace brumo::frame
