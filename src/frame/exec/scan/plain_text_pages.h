// Plain text columns of a Parquet file (utf8 or large_utf8, not nested)
// decoded straight from their pages: each batch of values is measured
// before it is copied, so the text buffer of a row group grows a few times
// from a size its metadata suggests instead of value by value, and is
// never copied again to fit.
#pragma once

#include <memory>
#include <vector>

#include "base/result.h"

namespace arrow {
class ChunkedArray;
class DataType;
}  // namespace arrow
namespace parquet {
class ParquetFileReader;
}
namespace parquet::arrow {
struct SchemaField;
}

namespace brumo::frame {

// Whether a top-level column is one that read_plain_text takes.
bool plain_text_field(const parquet::arrow::SchemaField& field, const parquet::ParquetFileReader& file);

// The column's values in the given row groups, a chunk per row group, of
// the field's type; null when a row group's texts outgrow the type's
// offsets (the caller then reads it another way).
Result<std::shared_ptr<arrow::ChunkedArray>> read_plain_text(parquet::ParquetFileReader& file,
                                                             const parquet::arrow::SchemaField& field,
                                                             const std::vector<int>& groups);

}  // namespace brumo::frame
