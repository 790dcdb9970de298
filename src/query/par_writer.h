// Writing into a partitioned database: one single-file table, or one
// partition of a date or year table with its schema file, overwrite,
// append and rechunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "value/ombra_obj.h"

namespace brumo::query {

struct ParWrite {
  std::string db_path;
  OmbraObj partition;  // I64 year, Date, or Null for a single-file table
  std::string table;
  frame::DataFrame df;
  std::vector<std::string> sort_columns;
  bool rechunk = false;
  bool overwrite = false;
  std::optional<std::string> codec;  // zstd when absent
};

// The size in bytes of the data file written.
Result<int64_t> write_partitioned(const ParWrite& write);

// "Column '{}' has different data type: expected {}, got {}" for every pair
// of columns whose types differ, run together; empty when none does.
std::string check_column_dtypes(const frame::DataFrame& schema, const frame::DataFrame& written);

}  // namespace brumo::query
