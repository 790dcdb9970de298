// The rows of a table in group order: every group's rows side by side, in
// their order within the table, group g at [offsets[g], offsets[g + 1]).
// Steps that need a group's rows together (windows within groups, values
// that depend on the order inside a group) read the groups as segments of
// columns gathered in this order.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

struct GroupOrder {
  ScratchVector<uint32_t> rows;   // row numbers, group after group
  std::vector<int64_t> offsets;   // count + 1 entries
  uint32_t count() const { return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1); }
};

// A stable counting sort by group id, on every thread for many rows.
// Tables of 2^32 rows or more are refused.
Result<GroupOrder> group_order(const GroupIds& groups);

// Where each row stands in group order: the inverse of `rows`.
ScratchVector<uint32_t> positions_in_order(const GroupOrder& order);

// Groups cut into runs of about equal rows, a run per task: the first group
// of each run, and the count of groups last.
std::vector<uint32_t> balanced_runs(const GroupOrder& order, size_t runs);

}  // namespace brumo::frame
