// Cutting texts at a separator and joining texts with one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// The pieces between the non-overlapping occurrences of `sep`, found from
// left to right. Empty pieces are kept: a text without the separator is one
// piece, and an empty separator occurs at every character boundary from
// the start to the end (abc gives "", a, b, c, "").
std::vector<std::string_view> split_pieces(std::string_view text, std::string_view sep);

// Per row of a text column (symbols by their texts) its pieces as a list
// of texts, under the column's name; `seps` has one row for all or one per
// row. A null text or separator gives a null list.
Result<Series> series_split(const Series& texts, const Series& seps);

// Per row of a column of lists of texts, its non-null items joined with
// the row's separator (`seps` one row for all or one per row); an empty
// list gives the empty text, a null list or separator gives null. Lists of
// anything but texts are refused.
Result<Series> series_list_join(const Series& lists, const Series& seps);

// The non-null values of a text column (symbols by their texts), in row
// order, joined with `sep`.
Result<std::string> join_column(const Series& texts, std::string_view sep);

// Whether the column holds lists (of any item type), and their item type.
bool is_list_column(const Series& series);

}  // namespace brumo::frame
