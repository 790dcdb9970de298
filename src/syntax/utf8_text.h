// Small UTF-8 helpers for the lexer and the report renderer. Positions are
// byte offsets; nothing here reads past the end of the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace brumo {

// Offset of the first byte that starts no valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text);

// Byte length of the (valid) character at pos; 1 for a stray byte; 0 at the end.
std::size_t utf8_char_len(std::string_view text, std::size_t pos);

// The character at pos; U+FFFD for a stray byte.
char32_t utf8_decode_at(std::string_view text, std::size_t pos);

// Byte length of the White_Space character at pos, or 0 if there is none.
std::size_t whitespace_len(std::string_view text, std::size_t pos);

bool is_white_space(char32_t c);

// Terminal columns a character takes: 0 for combining marks, 2 for wide ones.
int display_width(char32_t c);

}  // namespace brumo
