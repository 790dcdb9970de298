// Replacing the matches of a regular expression, with the replacement's
// capture-group references expanded: $1 or ${1} is group 1, $name or
// ${name} a named group, $$ one dollar sign; a bare $ takes the longest run
// of ASCII letters, digits and underscores after it as the group (so ${1}a,
// not $1a, is group 1 followed by a). A group that does not exist or took
// no part in the match inserts nothing; a $ that starts no reference is
// kept as it is. Patterns are those of series_regex.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Every non-overlapping match from left to right (max_replacements -1), or
// at most that many. A bad pattern gives regex_check's error.
Result<std::string> regex_replace_text(std::string_view text, std::string_view pattern, std::string_view replacement,
                                       int64_t max_replacements);

// The same per row of a text column (symbols by their texts): a utf8 column
// of the same name, length and nulls. The pattern is compiled once, also
// when there are no rows; a bad pattern fails with "regex error: {}".
Result<Series> series_regex_replace(const Series& texts, std::string_view pattern, std::string_view replacement,
                                    int64_t max_replacements);

}  // namespace brumo::frame
