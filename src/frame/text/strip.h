// Stripping whitespace from the ends of texts. Whitespace is the Unicode
// White_Space set (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and nothing else:
// not the zero-width space, not the byte-order mark.
#pragma once

#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class StripSide { Both, Start, End };

bool is_white_space(char32_t c);

// The text without its longest whitespace prefix and/or suffix; a slice of
// the input. Texts are read as UTF-8 by whole characters.
std::string_view strip_white_space(std::string_view text, StripSide side);

// The same per row of a text column (symbols by their texts): a utf8
// column of the same name, length and nulls.
Result<Series> series_strip_white_space(const Series& texts, StripSide side);

}  // namespace brumo::frame

namespace brumo::frame {

// The text without the characters of `chars` at the chosen end(s); an
// empty set strips nothing.
std::string_view strip_char_set(std::string_view text, std::string_view chars, StripSide side);
Result<Series> series_strip_char_set(const Series& texts, std::string_view chars, StripSide side);

}  // namespace brumo::frame
