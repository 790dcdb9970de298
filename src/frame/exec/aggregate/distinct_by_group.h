// Aggregations over the distinct values of each group (how many, the most
// frequent, the values themselves) through one numbering of the table's
// (group, value) pairs: the grouping that numbers a table's keys numbers
// each group's values as well, so that no group is sorted or hashed on
// its own. Values are equal as group keys are equal; a null is a value.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/group/group_ids.h"

namespace brumo::frame {

// The number of distinct values in each group, as u32.
Result<Series> n_unique_by_ids(const Series& values, const GroupIds& groups);

// The most frequent value of each group; of values as frequent, the one
// that comes first.
Result<Series> mode_by_ids(const Series& values, const GroupIds& groups);

// The distinct values of each group in the order they first come, the
// groups one after another: group g's are rows [offsets[g], offsets[g + 1])
// of `values`.
struct GroupDistinct {
  Series values;
  std::vector<int64_t> offsets;
};
Result<GroupDistinct> unique_by_ids(const Series& values, const GroupIds& groups);

}  // namespace brumo::frame
