// A group key's values at given rows (each group's first row), gathered on
// every thread: text and binary views, which grouping takes as stored, come
// out in the plain layout the other steps expect.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

Result<Series> key_rows(const Series& key, const std::vector<int64_t>& rows);

}  // namespace brumo::frame
