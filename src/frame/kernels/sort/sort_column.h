// The sort kernels: one set of sorts for every caller that orders values
// (`asc`, `desc`, `rank`, `xasc`, `xdesc`, the sort step of queries).
//
// Numbers, temporal values, booleans, texts and symbols are sorted by
// value: fixed-width values as order keys (order_keys.h) by a parallel
// radix sort, texts by an 8-byte prefix first and their full bytes where
// prefixes tie, symbols by the rank of their text in the dictionary. Nulls
// go first or last as asked, in either direction; float NaN is above every
// number (last ascending, first descending). Element types without such a
// sort (decimals, lists, structs, ...) take the table layer's general sort.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

// How one key orders rows: its direction, and where its nulls go (before
// or after every value, in either direction).
struct SortOrder {
  bool descending = false;
  bool nulls_last = false;
};

struct SortKey {
  std::shared_ptr<arrow::ChunkedArray> column;
  SortOrder order;
};

// Row numbers in sorted order.
using SortedRows = ScratchVector<uint32_t>;

// Whether columns of this type sort by value with these kernels (the
// others take the table layer's general sort, which may refuse them).
bool sorts_by_value(const arrow::DataType& type);

// The column's values in order, as one array of the column's type. Equal
// values come in no particular order (a sort of values tells them apart
// only where their bits differ, as -0.0 and 0.0).
Result<std::shared_ptr<arrow::Array>> sorted_values(const arrow::ChunkedArray& column, SortOrder order);

// The rows (0 .. rows - 1) ordered by the keys, the first key deciding
// first, each later key only among rows the keys before it tie; rows whose
// keys all tie keep their input order. With a limit, only the first
// `limit` rows of that order (found without sorting the rest in full), or
// with from_end the last `limit` rows, still in that order.
// Every key column has `rows` rows; at most 2^32 - 1 rows.
Result<SortedRows> sort_rows(std::span<const SortKey> keys, int64_t rows,
                             std::optional<int64_t> limit = std::nullopt, bool from_end = false);

// A table's rows in the order sort_rows gives (limit included).
Result<DataFrame> sort_frame(const DataFrame& df, std::span<const SortKey> keys,
                             std::optional<int64_t> limit = std::nullopt, bool from_end = false);

}  // namespace brumo::frame
