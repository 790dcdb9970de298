// Dense group ids of a table's rows from its key columns, numbered in the
// order in which each group's first row appears. Symbols group by their
// dictionary codes, small-range integers by direct indexing, texts through
// a hash table over the views as they are stored; several keys combine into
// one code. Other key types go through Arrow's grouper.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

struct GroupIds {
  // The group of every row; a row vector from the pool, not zeroed first,
  // since numbering writes every id (a fresh zeroed vector of ten million
  // ids costs more than numbering them).
  ScratchVector<uint32_t> ids;
  uint32_t count = 0;
  std::vector<int64_t> first_rows;  // the first row of every group
};

// Keys must have `height` rows. No keys put every row in one group (no
// group at all for an empty table).
Result<GroupIds> dense_group_ids(const std::vector<Series>& keys, int64_t height);

// The ids as an Arrow buffer that takes them over, without a copy.
std::shared_ptr<arrow::Buffer> ids_buffer(ScratchVector<uint32_t>&& ids);

}  // namespace brumo::frame
