// Parquet files: the single write routine and the projected, limited read.
#include <arrow/api.h>
#include <arrow/io/file.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"
#include "frame/column/arrow_status.h"
#include "frame/column/outbound_columns.h"
#include "frame/column/view_columns.h"
#include "frame/expr/lazy_frame.h"
#include "frame/symbols/compact_symbols.h"
#include "frame/symbols/symbols.h"
#include "query/columnar_files.h"
#include "query/parquet_table_writer.h"

namespace brumo::query {

// Writes a frame to a single Parquet file, and reads one file or a glob pattern back into a frame.
// On the way out the columns are first made fit for storage, then the table is streamed into an
// AtomicFile that is committed last. On the way in the path becomes a list of files, "key=value"
// directories become columns, and a lazy scan takes on the row limit and the column selection
// before it is collected. The steps keep no state between calls and hand failures on as error
// results.
std::string os_error_text(int error_number) { return std::strerror(error_number); }

namespace {

// Runs unify_symbols over the columns, and without_views as well when plain_texts is set. This
// flag is the whole difference between file_ready and on_shared_symbols.
Result<frame::DataFrame> symbols_unified(const frame::DataFrame& df, bool plain_texts) {
  std::vector<frame::Series> columns;
  bool changed = false;
  for (const auto& column : df.columns()) {
    BRUMO_ASSIGN_OR_RETURN(auto unified, frame::unify_symbols(column));
    if (plain_texts) {
      BRUMO_ASSIGN_OR_RETURN(unified, frame::without_views(unified));
    }
    // A column counts as changed when its data pointer differs, so no values are compared. If no
    // pointer moved, the input frame itself is returned and no new one is built.
    changed = changed || unified.data() != column.data();
    columns.push_back(std::move(unified));
  }
  if (!changed) return df;
  return frame::DataFrame::from_columns(columns);
}

}  // namespace

Result<frame::DataFrame> file_ready(const frame::DataFrame& df) { return symbols_unified(df, true); }

Result<frame::DataFrame> on_shared_symbols(const frame::DataFrame& df) { return symbols_unified(df, false); }

// The match is exact and case-sensitive: "zstd" is found, "ZSTD" gives nullopt. "none" and
// "uncompressed" mean the same codec.
std::optional<ParquetCodec> parquet_codec_from_name(const std::string& name) {
  static constexpr std::pair<const char*, ParquetCodec> kCodecs[] = {
      {"zstd", ParquetCodec::Zstd},     {"lz4", ParquetCodec::Lz4Raw},
      {"gzip", ParquetCodec::Gzip},     {"snappy", ParquetCodec::Snappy},
      {"none", ParquetCodec::Uncompressed}, {"uncompressed", ParquetCodec::Uncompressed},
  };
  for (const auto& [key, codec] : kCodecs)
    if (name == key) return codec;
  return std::nullopt;
}

namespace {

bool has_wildcard(const std::string& path) { return path.find_first_of("*?[") != std::string::npos; }

// The "key=value" directories of a file below the fixed part of a glob
// pattern, in path order.
std::vector<std::pair<std::string, std::string>> hive_pairs(const std::string& pattern, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t wildcard = pattern.find_first_of("*?[");
  const size_t fixed = pattern.rfind('/', wildcard);
  if (fixed == std::string::npos || fixed >= file.size()) return pairs;
  const std::filesystem::path below = std::filesystem::path(file.substr(fixed + 1)).parent_path();
  for (const auto& part : below) {
    const std::string text = part.native();
    const size_t eq = text.find('=');
    // A directory without "=" or with an empty key is passed over. The split is at the first "=",
    // so "k=a=b" gives the value "a=b".
    if (eq == std::string::npos || eq == 0) continue;
    pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return pairs;
}

// One value type per key over every file: i64, then date, then f64, else
// text.
std::shared_ptr<arrow::DataType> hive_type(const std::vector<std::string>& values) {
  // The order decides, as the first type that parses all values wins: "1" and "2" give int64, "1"
  // and "2.5" give float64, "1" and "2024-01-05" fall through to text.
  const std::shared_ptr<arrow::DataType> candidates[] = {arrow::int64(), arrow::date32(), arrow::float64()};
  for (const auto& type : candidates) {
    bool all = true;
    for (const auto& v : values) all = all && arrow::Scalar::Parse(type, v).ok();
    if (all) return type;
  }
  return arrow::utf8();
}

// A scan of every file with its hive columns appended, or nothing when no
// file lies below "key=value" directories.
Result<std::optional<frame::LazyFrame>> hive_scan(const std::string& pattern, const std::vector<std::string>& files) {
  std::vector<std::vector<std::pair<std::string, std::string>>> per_file;
  std::vector<std::string> keys;
  for (const auto& file : files) {
    per_file.push_back(hive_pairs(pattern, file));
    for (const auto& [key, value] : per_file.back())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  // Without keys the caller can scan all files in one go instead of one scan per file.
  if (keys.empty()) return std::optional<frame::LazyFrame>();
  std::vector<std::shared_ptr<arrow::DataType>> types;
  for (const auto& key : keys) {
    std::vector<std::string> values;
    for (const auto& pairs : per_file)
      for (const auto& [k, v] : pairs)
        if (k == key) values.push_back(v);
    types.push_back(hive_type(values));
  }
  std::vector<frame::LazyFrame> parts;
  for (size_t f = 0; f < files.size(); ++f) {
    std::vector<frame::Expr> columns;
    for (size_t k = 0; k < keys.size(); ++k) {
      // A file whose path lacks this key keeps a null of the key's type, so that every part has
      // the same hive columns with the same types when they are concatenated. If a key occurs
      // twice in one path, the later directory wins.
      std::shared_ptr<arrow::Scalar> value = arrow::MakeNullScalar(types[k]);
      for (const auto& [key, text] : per_file[f])
        if (key == keys[k]) {
          auto parsed = arrow::Scalar::Parse(types[k], text);
          if (parsed.ok()) value = *parsed;
        }
      columns.push_back(frame::lit(value).alias(keys[k]));
    }
    parts.push_back(frame::LazyFrame::scan_files(frame::FileFormat::Parquet, {files[f]}).with_columns(columns));
  }
  return std::optional<frame::LazyFrame>(frame::LazyFrame::concat(std::move(parts)));
}

}  // namespace

// Returns the stream position after the last byte, taken before the commit. Any error on the way
// returns before commit() is reached.
Result<int64_t> write_parquet_file(const std::string& path, const frame::DataFrame& df,
                                   std::optional<int64_t> row_group_size, ParquetCodec codec, LinkPolicy links,
                                   std::optional<int> level) {
  BRUMO_ASSIGN_OR_RETURN(AtomicFile file,
                         AtomicFile::create(path, "failed to create file, dose the directory exist?: ", links));
  BRUMO_ASSIGN_OR_RETURN(auto sink, file.arrow_stream());
  BRUMO_ASSIGN_OR_RETURN(auto plain, file_ready(df));
  // A symbol column's dictionary is the whole symbol set; the file keeps
  // only the symbols its rows use.
  BRUMO_ASSIGN_OR_RETURN(auto table, frame::compact_dictionaries(plain.table()));
  Status written = write_parquet_table(sink, *table, row_group_size, codec, level);
  if (!written.ok()) return BrumoErr::Err(written.error().message());
  auto size = sink->Tell();
  if (!size.ok()) return BrumoErr::Err(size.status().message());
  BRUMO_TRY(file.commit());
  return *size;
}

frame::Expr column_selector(const std::string& name) {
  if (name == "*") return frame::all_columns();
  // The size check also keeps front() and back() off an empty name. "^a.*$" is a pattern, with its
  // anchors passed on, while "^a" is a plain column name.
  if (name.size() >= 2 && name.front() == '^' && name.back() == '$') return frame::regex_columns(name);
  return frame::col(name);
}

Result<std::vector<std::string>> expand_parquet_path(const std::string& path) {
  // A path without wildcards is returned as it is, without a look at the disk, so a missing file
  // shows up only when it is scanned.
  if (!has_wildcard(path)) return std::vector<std::string>{path};
  glob_t matches{};
  const int rc = ::glob(path.c_str(), 0, nullptr, &matches);
  std::vector<std::string> paths;
  // The strings belong to the glob result, so they are copied before globfree. With no flags set
  // glob sorts the matches, which fixes the order in which the files are scanned.
  if (rc == 0)
    for (size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
  ::globfree(&matches);
  if (rc == GLOB_NOMATCH || paths.empty()) return BrumoErr::Err("no files match the pattern '" + path + "'");
  if (rc != 0) return BrumoErr::Err("cannot expand the pattern '" + path + "'");
  return paths;
}

Result<frame::DataFrame> read_parquet(const std::string& path, const ParquetReadOptions& options) {
  auto paths = expand_parquet_path(path);
  if (!paths.ok()) return BrumoErr::EvalErr(paths.error().message());
  auto hive = hive_scan(path, *paths);
  if (!hive.ok()) return BrumoErr::EvalErr(hive.error().message());
  // The list is moved from only here, after hive_scan has read it.
  auto lf = hive->has_value() ? **hive : frame::LazyFrame::scan_files(frame::FileFormat::Parquet, std::move(*paths));
  // A limit of zero or less means all rows. Limit and selection come after the hive columns are
  // added, so options.columns can name those too.
  if (options.n_rows > 0) lf = lf.slice(0, options.n_rows);
  if (options.columns) lf = lf.select(*options.columns);
  auto df = lf.collect();
  if (!df.ok()) return BrumoErr::EvalErr(df.error().message());
  // Names in a file's metadata are not checked for UTF-8 by the reader.
  auto named = frame::with_valid_names(df->table());
  if (!named.ok()) return BrumoErr::EvalErr(named.error().message());
  // Without rechunk the table keeps the chunks it was collected with; otherwise CombineChunks
  // copies them together, which needs memory for both while it runs.
  if (!options.rechunk) return frame::DataFrame(*named);
  auto combined = (*named)->CombineChunks();
  if (!combined.ok()) return BrumoErr::EvalErr(combined.status().message());
  return frame::DataFrame(*combined);
}

}  // namespace brumo::query
