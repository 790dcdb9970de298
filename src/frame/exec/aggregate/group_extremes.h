// The least or greatest value of each group of a column that is not one of
// numbers: texts compared byte by byte (symbols by their texts), dates,
// times and durations by their numbers. Nulls are left out; a group
// without a value gets a null.
#pragma once

#include <optional>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"

namespace brumo::frame {

// nullopt for a column of another type.
Result<std::optional<Series>> extreme_by_ids(const Series& values, const GroupIds& groups, bool least);

}  // namespace brumo::frame
