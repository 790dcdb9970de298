// Growing tables: rows appended by position with the stored table's layout,
// zoned date-time columns relabelled, and one row kept per key. Appends keep
// every existing chunk shared and merge only small trailing chunks, so a
// table fed by many small batches keeps few chunks without copying its
// older data again and again.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"

namespace brumo::frame {

// Chunks at or above this many rows are never merged with their neighbours.
inline constexpr int64_t kMergeChunkRows = int64_t{1} << 20;

// One column followed by another of the same type. Small trailing chunks
// merge like the digits of a binary counter, so a column grown by n small
// appends has about log2(n) chunks, not n.
Result<std::shared_ptr<arrow::ChunkedArray>> append_chunks(const arrow::ChunkedArray& stored,
                                                           const arrow::ChunkedArray& rows);

// `stored` followed by `rows`. The rows must have as many columns as the
// table, with the same names in the same order and the same types.
// Neither input changes.
Result<DataFrame> append_rows(const DataFrame& stored, const DataFrame& rows);

// `stored` followed by `rows`, as append_rows gives, put in place of
// `stored`. When the table is held by `stored` alone, its columns grow
// where they lie rather than being made anew (and null is returned);
// otherwise the table it held is returned, for the caller to release. On
// an error `stored` is as it was.
Result<std::shared_ptr<arrow::Table>> append_rows_to(DataFrame& stored, const DataFrame& rows);

// `rows` with its columns in the order of `stored`'s, when both have the
// same names; rows of another width are returned as they are (the append
// reports the widths). Names that differ are refused, naming the first
// table column the rows lack and the first row column the table lacks.
Result<DataFrame> rows_in_table_order(const DataFrame& stored, const DataFrame& rows);

// `incoming` with every date-time column whose name matches a date-time
// column of `stored` with the same unit but another zone relabelled to that
// zone: the instants stay, only the label changes. Nothing else changes.
DataFrame align_time_zones(const DataFrame& stored, const DataFrame& incoming);

// One row per distinct key of the `by` columns, the last row of that key;
// keys in the order of their first appearance, columns as in the table.
// Nulls are keys like any other value.
Result<DataFrame> keep_last_by_key(const DataFrame& table, const std::vector<std::string>& by);

// A table with no rows and the same columns, types and symbol
// dictionaries, holding none of the stored rows' buffers (a slice of no
// rows would keep them all alive).
Result<DataFrame> emptied(const DataFrame& stored);

// The height error of a table whose columns have different lengths.
BrumoErr height_mismatch_err(const std::string& name, int64_t height, const std::string& first, int64_t first_height);

}  // namespace brumo::frame
