/*
 * Checks, measures and decodes UTF-8 at byte offsets. The functions that take a text all rest on
 * valid_sequence_len, which decides whether a well-formed sequence starts at an offset; they
 * differ in what they make of a failure: an offset, a length of 1, U+FFFD or no white space.
 * is_white_space and display_width work on characters already decoded.
 */
#include "syntax/utf8_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace brumo {

namespace {

// Length of the valid sequence at pos, or 0 if the bytes there are not one.
std::size_t valid_sequence_len(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  // Reads without a bounds check, so callers must make sure that pos < text.size().
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i) { return pos + i < n && (s[pos + i] & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which fit
  // in one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    unsigned char b1 = s[pos + 1];
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    unsigned char b1 = s[pos + 1];
    // After F0, a second byte below 0x90 would encode a value under U+10000, which is overlong;
    // after F4, one from 0x90 up would pass U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII bytes, eight at a time.
    std::uint64_t word;
    if (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      // The mask tests the top bit of all eight bytes, so byte order does not matter, and memcpy
      // allows any alignment. A word with a non-ASCII byte falls through to a single sequence,
      // after which the fast path is tried again.
      if ((word & 0x8080808080808080ull) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    std::size_t len = valid_sequence_len(text, pos);
    if (len == 0) return pos;
    pos += len;
  }
  return std::string_view::npos;
}

std::size_t utf8_char_len(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  std::size_t len = valid_sequence_len(text, pos);
  // A stray byte counts as one, so a loop that adds this length still moves forward.
  return len == 0 ? 1 : len;
}

char32_t utf8_decode_at(std::string_view text, std::size_t pos) {
  // The result 0 is also what a NUL byte decodes to; utf8_char_len tells the two apart, giving 0
  // only at the end.
  if (pos >= text.size()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  switch (valid_sequence_len(text, pos)) {
    case 1: return s[pos];
    case 2: return (char32_t(s[pos] & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, together U+20AC.
    case 3: return (char32_t(s[pos] & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    case 4:
      return (char32_t(s[pos] & 0x07) << 18) | (char32_t(s[pos + 1] & 0x3F) << 12) |
             (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
    default: return 0xFFFD;
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t whitespace_len(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  unsigned char b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return (b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20 ? 1 : 0;
  // Only lead bytes C2, E1, E2 and E3 can start a non-ASCII White_Space character.
  if (b0 != 0xC2 && b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3) return 0;
  std::size_t len = valid_sequence_len(text, pos);
  if (len == 0) return 0;
  return is_white_space(utf8_decode_at(text, pos)) ? len : 0;
}

// Characters outside both range lists take one column. That includes control characters and the
// tab, so a caller that wants tab stops must handle tabs itself.
int display_width(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
      (c >= 0x20D0 && c <= 0x20FF))
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

}  // namespace brumo
