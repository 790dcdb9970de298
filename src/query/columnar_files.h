// Tables in files: parquet, CSV and JSON, read and written through Arrow's
// readers and writers. Every call opens and closes its own file.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"

namespace brumo::query {

enum class ParquetCodec : uint8_t { Zstd, Lz4Raw, Gzip, Snappy, Uncompressed };

// The codec of a (lower-case) name of the codec table, or nothing.
std::optional<ParquetCodec> parquet_codec_from_name(const std::string& name);

// Writes the frame with min/max/null-count statistics in place of `path`
// (replaced whole or left as it was); returns the finished file's size in
// bytes. A missing row-group size keeps the writer's default, a missing
// level the codec's.
Result<int64_t> write_parquet_file(const std::string& path, const frame::DataFrame& df,
                                   std::optional<int64_t> row_group_size, ParquetCodec codec,
                                   LinkPolicy links = LinkPolicy::Follow, std::optional<int> level = std::nullopt);

// The projection of a parquet read: "*" every column, "^...$" a pattern over
// the names, anything else the column of that name.
frame::Expr column_selector(const std::string& name);

// The files a parquet path names: every match of a glob pattern in name
// order, or the path itself when it holds no wildcard.
Result<std::vector<std::string>> expand_parquet_path(const std::string& path);

struct ParquetReadOptions {
  int64_t n_rows = 0;  // 0 or below: every row
  bool rechunk = false;
  std::optional<std::vector<frame::Expr>> columns;
};
Result<frame::DataFrame> read_parquet(const std::string& path, const ParquetReadOptions& options);

using TypeOverrides = std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>>;

struct CsvReadOptions {
  bool has_header = true;
  char separator = ',';
  bool ignore_errors = false;
  TypeOverrides dtypes;  // non-empty: only these columns are read
};
Result<frame::DataFrame> read_csv(const std::string& path, const CsvReadOptions& options);
Status write_csv(const std::string& path, const frame::DataFrame& df, char separator);

// A JSON file holding one array of row objects (rows one per line are
// taken as well); overrides set the types of the columns they name.
Result<frame::DataFrame> read_json(const std::string& path, const TypeOverrides& dtypes);
// One JSON object per row, each ended by a line feed.
Status write_json(const std::string& path, const frame::DataFrame& df);

// The frame as files take it: symbol columns on the shared set and view
// columns (as polars hands them over) made plain.
Result<frame::DataFrame> file_ready(const frame::DataFrame& df);
// Symbol columns on the shared set, view columns kept as they are: what
// sorts and gathers take before a write, which copies the texts of views
// out once, in the rows' final order.
Result<frame::DataFrame> on_shared_symbols(const frame::DataFrame& df);

// The operating system's text of the last failed call.
std::string os_error_text(int error_number);

}  // namespace brumo::query
