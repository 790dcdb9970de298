// Columns made morsel by morsel come as many chunks; most kernels and
// accumulators read one contiguous array faster (or join the chunks
// themselves, on one thread). Fixed-width columns are joined here with a
// task per chunk.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"

namespace brumo::frame {

// The column as one chunk when its values are fixed-width numbers, times
// or booleans; the column as it is otherwise (or when it is one chunk).
Result<std::shared_ptr<arrow::ChunkedArray>> joined_chunks(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace brumo::frame
