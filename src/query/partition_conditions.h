// Partition keys from the where conditions on a partitioned table's
// partition column: bounds, an equality key and a key list gathered one
// condition at a time, then turned into the key list a scan takes (none:
// no partition chosen; one key; two: an inclusive range; three or more:
// exactly those keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/partitioned_df.h"

namespace brumo {

// The partition column's name, or nullptr for a table without partitions.
const char* partition_column(DfType type);

class PartitionConditions {
 public:
  // Takes one condition "column op value"; true when it chooses partitions
  // (and so is no row condition), false when it stays a row condition.
  Result<bool> add(const std::string& op, const OmbraObj& value);

  // The keys for the scan.
  std::vector<int32_t> keys() const;

 private:
  void raise_lower(int32_t v) { lower_ = lower_ ? std::max(*lower_, v) : v; }
  void lower_upper(int32_t v) { upper_ = upper_ ? std::min(*upper_, v) : v; }

  std::optional<int32_t> lower_, upper_;
  // An equality or listed key that no 32-bit key equals matches nothing.
  std::optional<std::optional<int32_t>> equal_;
  std::optional<std::vector<int32_t>> list_;
};

}  // namespace brumo
