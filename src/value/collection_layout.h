// The layouts of lists and dictionaries in the value printer, over the
// already written summaries of their items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brumo {

// "()" when empty; otherwise one item per line between "(" and ")", the
// middle of more than ten items replaced by " ...; ".
std::string list_layout(const std::vector<std::string>& summaries);

// "()!()" when empty; otherwise "key | summary" lines, keys padded to the
// longest key's byte length plus one, the middle of more than ten entries
// replaced by "...".
std::string dict_layout(const std::vector<std::string_view>& keys, const std::vector<std::string>& summaries);

}  // namespace brumo
