// Rows grouped by the values of key columns: each distinct combination of
// key values (nulls included, as a value of their own) is one group, and
// groups are numbered in the order in which their first row appears.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"

namespace brumo::frame {

struct RowGroups {
  uint32_t count = 0;
  // The group of every row.
  std::shared_ptr<arrow::UInt32Array> ids;
  // The rows of every group, ascending within a group; the row indices
  // of group g are rows->value_slice(g).
  std::shared_ptr<arrow::ListArray> rows;
};

// Keys must have `height` rows. No keys put every row in one group (no
// group at all for an empty table).
Result<RowGroups> group_rows(const std::vector<Series>& keys, int64_t height);

// Group ids of several tables' keys numbered together, so that equal keys
// of different tables get equal ids. Every list holds the same number of
// keys; types are made to agree (symbols as texts, numbers widened) first.
Result<std::vector<std::shared_ptr<arrow::UInt32Array>>> shared_group_ids(
    const std::vector<std::vector<Series>>& keys_per_table, uint32_t* count);

// The same through Arrow's grouper alone, for key types the dense group
// ids have no path of their own for.
Result<std::vector<std::shared_ptr<arrow::UInt32Array>>> grouper_group_ids(
    const std::vector<std::vector<Series>>& keys_per_table, uint32_t* count);

// A table's rows reordered so that every group's rows are contiguous:
// group g is rows [offsets[g], offsets[g + 1]) of `sorted`, and row j of
// `sorted` is row order[j] (an int64 array) of the table.
struct GroupedFrame {
  DataFrame sorted;
  std::vector<int64_t> offsets;
  std::shared_ptr<arrow::Array> order;
  uint32_t count() const { return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1); }
  DataFrame group(uint32_t g) const;
};

Result<GroupedFrame> grouped_frame(const DataFrame& df, const RowGroups& groups);

}  // namespace brumo::frame
