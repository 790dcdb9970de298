#include "query/query_source.h"

namespace brumo {

// Scanning partition files belongs with the partitioned-table scanner;
// until it is in the tree a query over such a table is refused here.
Result<QuerySource> partitioned_source_frame(const PartitionedDataFrame&, const std::vector<int32_t>&) {
  return BrumoErr::NotYetImplemented("query on partitioned table");
}

}  // namespace brumo
