// Cyclic repetition of a column: `count` items read round and round from a
// start position. The result is built straight into one contiguous array:
// one period is copied from the source, then the filled part is doubled
// with block copies, so the work and the memory are those of the result.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace brumo::frame {

// Items start, start + 1, ... of `data` (wrapping at its end) until `count`
// are taken; `data` is not empty and 0 <= start < its length. Err "Not
// enough memory for the result" when the result cannot be had.
// The bytes an item of the column takes, on average, in a copy of it (a
// dictionary is shared by copies and not counted); at least 1.
uint64_t bytes_per_item(const arrow::ChunkedArray& data);

Result<std::shared_ptr<arrow::Array>> cyclic_repeat(const std::shared_ptr<arrow::ChunkedArray>& data, int64_t start,
                                                    int64_t count);

}  // namespace brumo::frame
