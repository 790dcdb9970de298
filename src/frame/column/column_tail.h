// Columns grown by many small appends (a subscriber applying deliveries)
// without copying their rows again: the last chunk of such a column is the
// first rows of a block reserved for more, and an append writes its rows
// after them, where no array made before looks, then makes the chunk anew
// over more of the block. A block counts the rows claimed in it: only the
// chunk that ends there may claim more, so two tables grown from one never
// write over each other's rows.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace brumo::frame {

// `last` followed by `rows` (of the same type) in the block `last` ends,
// or null when `last` is not the end of a block with room for them, or
// the type is not one a block holds: fixed-width values stored a byte or
// more each, and symbols on the shared set.
std::shared_ptr<arrow::Array> grow_tail(const arrow::Array& last, const arrow::Array& rows);

// `rows` copied into a new block to follow `last` (null for none): twice
// as long as `last` when that is a full block, so that n rows appended a
// few at a time take about log2(n) blocks; null when the type is not one
// a block holds.
Result<std::shared_ptr<arrow::Array>> start_tail(const arrow::Array* last, const arrow::Array& rows);

}  // namespace brumo::frame
