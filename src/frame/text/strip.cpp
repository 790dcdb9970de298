/*
 * Strips characters from the start, the end or both ends of UTF-8 texts, either whitespace or a
 * given set. One template does the trimming and takes the membership test as a parameter; the
 * single-text and column functions differ in the test they pass and in how they reach the texts.
 * Results are slices, so no bytes are copied while trimming.
 */
#include "frame/text/strip.h"

#include <arrow/api.h>

#include <optional>
#include <string>

#include "frame/column/chunk_maps.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character starting at `at` and its byte length; a malformed sequence
// reads as one byte that is no whitespace.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t at) {
  auto b0 = static_cast<unsigned char>(s[at]);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // Covers a byte that cannot start a character and a character cut off by the end of the text.
  // Consuming one byte keeps callers moving.
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits of the lead byte. For 0xC2 0x85 it is 0x1F, leaving 2, and the
  // loop makes (2 << 6) | 5 = 0x85.
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[at + i]);
    if (!continuation(b)) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

// The longest runs at the chosen ends of characters for which `in_set` holds.
template <typename InSet>
std::string_view strip_by(std::string_view text, StripSide side, InSet in_set) {
  size_t begin = 0, end = text.size();
  if (side != StripSide::End) {
    while (begin < end) {
      auto [c, len] = decode_at(text, begin);
      if (!in_set(c)) break;
      begin += len;
    }
  }
  // Runs on what the first loop left, so a text made up wholly of set characters ends as an empty
  // slice.
  if (side != StripSide::Start) {
    while (end > begin) {
      // Steps back over continuation bytes to the lead byte, but not before `begin`.
      size_t at = end - 1;
      while (at > begin && continuation(static_cast<unsigned char>(text[at]))) --at;
      auto [c, len] = decode_at(text, at);
      // The decoded character must end exactly at `end`. In "a" followed by a stray 0x80, the step
      // back lands on "a", whose length falls short, so stripping stops.
      if (at + len != end || !in_set(c)) break;
      end = at;
    }
  }
  return text.substr(begin, end - begin);
}

std::u32string chars_of(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    auto [c, len] = decode_at(text, i);
    out += c;
    i += len;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  // Settles the rest of ASCII before the switch.
  if (c < 0x80) return c == 0x20;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view strip_white_space(std::string_view text, StripSide side) {
  return strip_by(text, side, is_white_space);
}

std::string_view strip_char_set(std::string_view text, std::string_view chars, StripSide side) {
  const std::u32string set = chars_of(chars);
  return strip_by(text, side, [&set](char32_t c) { return set.find(c) != std::u32string::npos; });
}

Result<Series> series_strip_char_set(const Series& texts, std::string_view chars, StripSide side) {
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(texts));
  // Decoded once for the whole column rather than per row.
  const std::u32string set = chars_of(chars);
  return option_chunk_map<arrow::StringType, arrow::StringType>(utf8, arrow::utf8(), [&](std::string_view s) {
    // The optional always holds a value, so a row stripped to nothing becomes an empty text, not a
    // null.
    return std::optional(strip_by(s, side, [&set](char32_t c) { return set.find(c) != std::u32string::npos; }));
  });
}

Result<Series> series_strip_white_space(const Series& texts, StripSide side) {
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(texts));
  return option_chunk_map<arrow::StringType, arrow::StringType>(
      utf8, arrow::utf8(), [side](std::string_view s) { return std::optional(strip_white_space(s, side)); });
}

}  // namespace brumo::frame
