// The median of every group: the group's values (nulls and NaNs left out)
// gathered side by side from the one column, then selected in place;
// linear between the two middle values, null for a group without any.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"
#include "frame/exec/group/group_ids.h"

namespace brumo::frame {

Result<std::shared_ptr<arrow::Array>> median_by_ids(const arrow::ChunkedArray& f64_values, const GroupIds& groups);

}  // namespace brumo::frame
