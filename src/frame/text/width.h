// Widths of UTF-8 texts in characters (code points), for laying out grids.
// Bytes that are not valid UTF-8 count one character each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brumo::frame {

size_t char_count(std::string_view text);

// The text cut to at most `max_chars` characters, the last being "…" when
// anything was cut.
std::string truncate_chars(std::string_view text, size_t max_chars);

// The text padded with spaces on the right to `width` characters.
std::string pad_right(std::string_view text, size_t width);

}  // namespace brumo::frame
