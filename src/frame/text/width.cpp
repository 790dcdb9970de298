#include "frame/text/width.h"

namespace brumo::frame {
namespace {

// Byte length of the character starting at text[i]: continuation bytes are
// skipped only when they follow a lead byte, so broken text never makes us
// step past the end.
size_t char_length(std::string_view text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t expected = 1;
  if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
  else if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
  else if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
  size_t n = 1;
  while (n < expected && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += char_length(text, i)) ++count;
  return count;
}

std::string truncate_chars(std::string_view text, size_t max_chars) {
  if (max_chars == 0) return "";
  size_t i = 0, count = 0;
  while (i < text.size() && count + 1 < max_chars) {
    i += char_length(text, i);
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  // One character left: keep it when it is the last one, else cut.
  const size_t next = i + char_length(text, i);
  if (next >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  const size_t count = char_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

}  // namespace brumo::frame
