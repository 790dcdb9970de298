// The number of distinct values of a column, nulls counting as one value,
// by the numbering that groups rows: on every thread for a long column,
// symbols by their codes and texts by their views as stored, so that no
// copy of the texts is made first.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// nullopt for a column too short to gain from the numbering's passes; the
// caller then counts it the ordinary way.
Result<std::optional<int64_t>> distinct_count_by_numbering(const Series& column);

}  // namespace brumo::frame
