// Joining two columns of texts row by row with a separator between them.
#pragma once

#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Per row left + separator + right (symbols by their texts), as utf8 under
// the left column's name. A one-row column stands for every row of the
// other; otherwise the lengths must agree. A null on either side gives null.
Result<Series> series_concat_texts(const Series& left, const Series& right, std::string_view separator);

}  // namespace brumo::frame
