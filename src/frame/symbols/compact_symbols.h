// Symbol chunks re-coded over only the categories they use. Engine-made
// symbol chunks carry the whole process-wide category set as their
// dictionary, so a reader that walks the dictionary (polars importing a
// column, the q encoder looking texts up) would pay for every symbol ever
// interned, however short the chunk. A chunk whose dictionary is far larger
// than its rows is given a dictionary of just the entries its codes name,
// kept in their dictionary order; other chunks are left as they are, with
// no copy.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"

namespace brumo::frame {

// Whether a chunk of `rows` rows over a dictionary of `entries` entries is
// worth re-coding.
bool dictionary_worth_compacting(int64_t entries, int64_t rows);

// The chunk with every dictionary inside it (also under lists and structs)
// compacted where worth it; the same chunk when none was. A chunk holding a
// code outside its dictionary is left alone.
Result<std::shared_ptr<arrow::Array>> compact_dictionaries(const std::shared_ptr<arrow::Array>& chunk);
Result<std::shared_ptr<arrow::ChunkedArray>> compact_dictionaries(const std::shared_ptr<arrow::ChunkedArray>& column);
Result<std::shared_ptr<arrow::Table>> compact_dictionaries(const std::shared_ptr<arrow::Table>& table);

}  // namespace brumo::frame
