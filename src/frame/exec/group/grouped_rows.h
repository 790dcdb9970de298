// A table's rows gathered into group order, for the aggregations that need
// a group's rows side by side (medians, lists, anything evaluated group by
// group). Only the columns asked for are gathered.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/exec/group/group_ids.h"
#include "frame/kernels/row_groups.h"

namespace brumo::frame {

// `columns` empty: every column of the table; nullptr: none (the groups'
// rows are counted, not read).
Result<GroupedFrame> gather_groups(const DataFrame& df, const GroupIds& groups,
                                   const std::vector<std::string>* columns);

}  // namespace brumo::frame
