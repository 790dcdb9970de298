// The keys of a join's two sides numbered alike. One side (the build side)
// is numbered: integers by their offset from the smallest (or a hash table
// when they spread too far), texts and symbols through one table of their
// distinct texts, several keys as one mixed-radix code. The other side's
// keys are then only looked up, a morsel of rows per task.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

// The id of a row whose key is null, or (on the probing side) whose key
// the build side does not hold: it matches nothing.
inline constexpr uint32_t kNoKey = UINT32_MAX;

struct JoinKeyIds {
  // Every id is below it; an id may have no build rows at all.
  uint32_t count = 0;
  ScratchVector<uint32_t> build;  // an id (or kNoKey) per build row
  ScratchVector<uint32_t> probe;  // an id (or kNoKey) per probing row
};

// Both lists hold the same number of keys, of the height of their side.
// nullopt when a pair of keys is of types this numbering does not compare
// (floats, nested values, temporal types of different units...): the
// caller numbers those through the shared group ids.
std::optional<Result<JoinKeyIds>> join_key_ids(const std::vector<Series>& build, const std::vector<Series>& probe);

// Whether no two of `height` rows hold the same key values (a null alike
// to a null, as in grouping).
Result<bool> keys_distinct(const std::vector<Series>& keys, int64_t height);

}  // namespace brumo::frame
