// Splitting of vector literal texts into items at runs of white space.
#pragma once

#include <string_view>
#include <vector>

namespace brumo {

// Items between runs of Unicode white space; leading and trailing white
// space make no items, an empty text none at all.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace brumo
