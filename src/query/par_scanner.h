// A loaded partitioned table, or some of its partitions, as a lazy scan:
// files are found now, read only when the plan is collected. A partition
// the table lacks gives the table's columns with no rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/expr/lazy_frame.h"
#include "value/partitioned_df.h"

namespace brumo::query {

Result<frame::LazyFrame> scan_partition(const PartitionedDataFrame& table, int32_t key);
Result<frame::LazyFrame> scan_empty_schema(const PartitionedDataFrame& table);
// Each key once, in ascending order.
Result<frame::LazyFrame> scan_partition_list(const PartitionedDataFrame& table, std::vector<int32_t> keys);
// Every partition from low to high, both included.
Result<frame::LazyFrame> scan_partition_range(const PartitionedDataFrame& table, int32_t low, int32_t high);

// The files of one partition in name order (none for a key the table
// lacks). Unreadable directories are reported on stderr and give no files.
Result<std::vector<std::string>> scan_partition_job(const PartitionedDataFrame& table, int32_t key);
Result<std::vector<std::string>> scan_range_job(const PartitionedDataFrame& table, int32_t key);

}  // namespace brumo::query
