// The k largest (or smallest) values of every group as a list, largest
// first (smallest first): the group's values gathered side by side from the
// one column and partially sorted in place. Nulls are not ranked; they fill
// a list up to min(k, the group's rows).
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"

namespace brumo::frame {

// nullopt for a column this path leaves to the general one (not a number,
// or floats holding NaN or negative zero, whose ranks among equals vary).
Result<std::optional<Series>> top_k_by_ids(const Series& values, int64_t k, bool smallest, const GroupIds& groups);

}  // namespace brumo::frame
