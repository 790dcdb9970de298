// Regular-expression search over texts: whether a pattern is found, and how
// many non-overlapping matches a left-to-right scan finds (an empty match
// right where the previous match ended is not counted). Patterns use
// Arrow's regular-expression engine with its default options.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// The engine's compile error for a pattern that does not compile; a pattern
// over the compiled-size limit is "Compiled regex exceeds size limit of
// 10485760 bytes.".
Status regex_check(std::string_view pattern);

// One text against one pattern; a bad pattern gives regex_check's error.
Result<bool> regex_found(std::string_view text, std::string_view pattern);
Result<int64_t> regex_count(std::string_view text, std::string_view pattern);

// Per row of a text (or symbol) column, whether the row's pattern is found:
// a one-row pattern column serves every row, a one-row text column is
// paired with every pattern, else the rows pair up and the lengths must
// agree. A null on either side gives null; a bad pattern fails the call
// with "regex error: {}". `literal` takes the patterns as plain text.
Result<Series> series_regex_contains(const Series& strings, const Series& patterns, bool literal);

// The same pairing, giving the number of matches per row as u32.
Result<Series> series_regex_count(const Series& strings, const Series& patterns, bool literal);

}  // namespace brumo::frame
