// A table written as one Parquet file: every column chunk of every row
// group encoded at once on the engine's pool and streamed into the file
// in its order (nested tables take the Arrow writer whole), each column
// with settings chosen for it (dictionary pages only where the values
// repeat enough for them to pay, so that no column is hashed into a
// dictionary the writer then abandons), min/max/null-count statistics for
// every column chunk, and the Arrow schema stored so that symbols, time
// units and durations come back as written.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"

namespace arrow::io {
class OutputStream;
}

namespace brumo::query {

enum class ParquetCodec : uint8_t;

// `level`: the codec's own level when given, else its default.
Status write_parquet_table(const std::shared_ptr<arrow::io::OutputStream>& sink, const arrow::Table& table,
                           std::optional<int64_t> row_group_size, ParquetCodec codec, std::optional<int> level);

}  // namespace brumo::query
