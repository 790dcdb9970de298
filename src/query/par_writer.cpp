/*
 * Writes a frame into a database directory, either as one file or as a numbered file of a date or
 * year partition. Codec, table name, database path and table link are checked before anything is
 * written. A partition write then collects the rows, compares them with the table's schema file,
 * creating it on the first write, and picks a file number. Overwrite and rechunk put the new file
 * in place before deleting the old ones. Calls share a process-wide cache of resolved database
 * paths.
 */
#include "query/par_writer.h"

#include <arrow/api.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "frame/column/view_columns.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/lazy_frame.h"
#include "query/columnar_files.h"
#include "query/par_layout.h"

namespace brumo::query {

namespace fs = std::filesystem;

namespace {

// Database path text as given -> its canonical form, resolved once per
// process.
struct PathCache {
  // Lookups hold it shared and inserts hold it alone, so writes to databases already resolved do
  // not block each other.
  std::shared_mutex lock;
  std::unordered_map<std::string, std::string> paths;
};

PathCache& path_cache() {
  // A thread still writing while the process exits therefore does not meet a destroyed lock or
  // map.
  static PathCache& cache = *new PathCache();  // never destroyed
  return cache;
}

Result<std::string> resolved_db_path(const std::string& path) {
  auto& cache = path_cache();
  {
    std::shared_lock guard(cache.lock);
    auto it = cache.paths.find(path);
    if (it != cache.paths.end()) return it->second;
  }
  std::error_code ec;
  // Resolved with no lock held, so slow file system access does not hold up other callers. Two
  // threads may resolve the same path at once; emplace then keeps the first entry. A failure is
  // not stored, so a database created later resolves on the next call.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return BrumoErr::Err(ec.message());
  std::unique_lock guard(cache.lock);
  cache.paths.emplace(path, canonical.native());
  return canonical.native();
}

// Changes ASCII letters alone, whatever the locale: "ZSTD" and "Zstd" both become "zstd".
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string names_list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

frame::LazyFrame sorted(frame::LazyFrame lf, const std::vector<std::string>& columns) {
  // Without sort columns the plan comes back as it is, and the rows keep the frame's order.
  if (columns.empty()) return lf;
  std::vector<frame::Expr> by;
  for (const auto& name : columns) by.push_back(column_selector(name));
  return lf.sort(std::move(by), std::vector<bool>(by.size(), false), /*nulls_last=*/false);
}

// A table lives directly in its database: its name is one plain path
// component, so that no write lands beside or above the database.
Status check_table_name(const std::string& table) {
  // The explicit length 2 keeps the NUL in the searched set, since a plain literal would end at
  // it. "trades" passes; "a/b", ".." and the empty name do not.
  const bool plain = !table.empty() && table != "." && table != ".." &&
                     table.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  if (plain) return Status();
  return BrumoErr::Err("Invalid table name '" + table + "': expect one plain path component");
}

// A table entry that is a symbolic link may lead only to a place inside the
// database.
Status check_table_link(const fs::path& db, const std::string& table) {
  // Expects `db` in canonical form, because it is compared with a canonical target below.
  const fs::path entry = db / table;
  std::error_code ec;
  // Looks at the entry, not at its target. A missing entry is no link, so a new table passes.
  if (!fs::is_symlink(fs::symlink_status(entry, ec))) return Status();
  const fs::path resolved = fs::canonical(entry, ec);
  // A dangling link does not resolve and is refused too. So is a link to the database root itself:
  // partition files would then lie loose in the root, where the loader lists each as a single-file
  // table.
  if (!ec && path_within(db, resolved) && resolved != db) return Status();
  return BrumoErr::Err(table + " is a link that leads outside the database, skip writing");
}

struct PartitionTarget {
  DfType type;
  std::string column;  // "date" or "year"
  // Stem of the partition's file names, such as 2024 in 2024_0000.
  std::string key_text;
};

// Three outcomes: a target for a year or a date, an empty optional for null, which
// write_partitioned takes as a single-file table, and an error for other kinds.
Result<std::optional<PartitionTarget>> partition_target(const OmbraObj& partition) {
  using Target = std::optional<PartitionTarget>;
  if (const auto* year = partition.get_if<Kind::I64>()) {
    // The range keeps the text at four digits and below 4000, as the loader reads the year from
    // the first four bytes of the name and drops larger ones.
    if (*year < 1000 || *year > 3999)
      return BrumoErr::Err("Requires year between 1000 and 3999, got '" + partition.fmt() + "'");
    return Target(PartitionTarget{DfType::ByYear, "year", std::to_string(*year)});
  }
  if (const auto* days = partition.get_if<Kind::Date>())
    return Target(PartitionTarget{DfType::ByDate, "date", partition_key_text(DfType::ByDate, *days)});
  if (partition.is_null()) return Target();
  return BrumoErr::Err("Requires date or i64 or 0n as partition, got '" + type_name(partition) + "'");
}

Result<int64_t> write_single(const fs::path& db, const ParWrite& write, ParquetCodec codec) {
  const fs::path target = db / write.table;
  std::error_code ec;
  // Follows links, so a link to a directory is refused like a directory, even with overwrite set.
  const auto status = fs::status(target, ec);
  if (fs::is_directory(status))
    return BrumoErr::Err(write.table + " is a directory, cannot write single dataframe to it");
  if (fs::exists(status) && !write.overwrite)
    return BrumoErr::Err(write.table + " already exists, skip writing as overwrite is false");
  return write_parquet_file(target.native(), write.df, std::nullopt, codec, LinkPolicy::Replace);
}

// Writes the schema file on the first write; later writes must match it.
Status check_schema(const fs::path& schema_path, const frame::DataFrame& df) {
  std::error_code ec;
  // Asks about the entry itself, so a dangling link named "schema" counts as existing and is not
  // taken for a first write.
  if (!fs::exists(fs::symlink_status(schema_path, ec))) {
    // A slice of no rows keeps the column names and types, which is what later writes are compared
    // with.
    auto empty = df.table()->Slice(0, 0);
    auto written = write_parquet_file(schema_path.native(), frame::DataFrame(empty), std::nullopt, ParquetCodec::Zstd,
                                      LinkPolicy::Replace);
    if (!written.ok()) return written.error();
    return Status();
  }
  auto schema = frame::LazyFrame::scan_files(frame::FileFormat::Parquet, {schema_path.native()}).collect();
  if (!schema.ok()) return BrumoErr::Err(schema.error().message());
  const auto expected = schema->column_names();
  const auto got = df.column_names();
  // Order counts as well as names. This has to precede the type check, which pairs columns by
  // position: [a, b] against [b, a] stops here.
  if (expected != got)
    return BrumoErr::Err("Column names mismatch:\n- expected: " + names_list_text(expected) +
                         "\n- got:      " + names_list_text(got));
  std::string mismatches = check_column_dtypes(*schema, df);
  if (!mismatches.empty()) return BrumoErr::Err(std::move(mismatches));
  return Status();
}

// `keep` is compared as text, so it must be spelled the way partition_file_list spells its paths.
Status remove_files(const std::vector<std::string>& files, const std::string& keep) {
  for (const auto& file : files) {
    if (file == keep) continue;
    std::error_code ec;
    // A file already gone makes remove return false without an error and is passed over. A real
    // error ends the loop with the remaining files left in place.
    if (!fs::remove(file, ec) && ec) return BrumoErr::Err(ec.message());
  }
  return Status();
}

// Merges the partition's files into one "_0000" file. The merged file takes
// the place of "_0000" whole before the other files go: an interruption
// can leave rows twice, never lose them.
Status rechunk_partition(const fs::path& dir, const std::string& key_text, const ParWrite& write) {
  // Listed anew, so the file write_partition has just appended takes part in the merge.
  BRUMO_ASSIGN_OR_RETURN(auto files, partition_file_list(dir, key_text));
  // Collected before the write below, because the "_0000" file about to be replaced is usually one
  // of the inputs.
  auto merged = sorted(frame::LazyFrame::scan_files(frame::FileFormat::Parquet, files), write.sort_columns).collect();
  if (!merged.ok()) return BrumoErr::EvalErr(merged.error().message());
  const fs::path first = dir / sub_partition_name(key_text, 0);
  auto written = write_parquet_file(first.native(), *merged, std::nullopt, ParquetCodec::Zstd, LinkPolicy::Replace);
  if (!written.ok()) return BrumoErr::EvalErr(written.error().message());
  return remove_files(files, first.native());
}

Result<int64_t> write_partition(const fs::path& db, const ParWrite& write, const PartitionTarget& target,
                                const frame::LazyFrame& lf, std::optional<int64_t> row_group, ParquetCodec codec) {
  // Runs the plan before the file system is touched, so a plan that fails leaves no new table
  // directory behind.
  auto collected = lf.collect();
  if (!collected.ok()) return BrumoErr::EvalErr(collected.error().message());
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame df, file_ready(*collected));

  const fs::path dir = db / write.table;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return BrumoErr::Err(ec.message());
  if (!fs::is_directory(dir, ec)) return BrumoErr::Err(path_text(dir) + " is not a directory");

  // Comes before the data file is written, so a frame with other columns or types leaves the
  // partition as it was.
  BRUMO_TRY(check_schema(dir / "schema", df));
  BRUMO_ASSIGN_OR_RETURN(auto files, partition_file_list(dir, target.key_text));

  if (write.overwrite) {
    // The new file is written first and then spared from the removal, so when the write fails the
    // other files of the partition are not deleted.
    const fs::path first = dir / sub_partition_name(target.key_text, 0);
    BRUMO_ASSIGN_OR_RETURN(int64_t size, write_parquet_file(first.native(), df, row_group, codec, LinkPolicy::Replace));
    BRUMO_TRY(remove_files(files, first.native()));
    return size;
  }
  // With no earlier file there is nothing to merge, so rechunk has no effect on this path.
  if (files.empty())
    return write_parquet_file((dir / sub_partition_name(target.key_text, 0)).native(), df, row_group, codec,
                              LinkPolicy::Replace);

  // The first free number from the file count on; numbers need not be
  // contiguous, so the count may already be taken.
  unsigned number = static_cast<unsigned>(std::min<size_t>(files.size(), 10000));
  // Files _0000 and _0002 give a count of 2; that number is taken, so 3 is chosen. The cap at
  // 10000 keeps the cast in range and, with that many files, skips the loop and leads to the error
  // below.
  for (; number <= 9999; ++number) {
    std::error_code exists_ec;
    if (!fs::exists(fs::symlink_status(dir / sub_partition_name(target.key_text, number), exists_ec))) break;
  }
  if (number > 9999) return BrumoErr::Err("Exceed maximum sub partition number 9999");
  BRUMO_ASSIGN_OR_RETURN(int64_t size, write_parquet_file((dir / sub_partition_name(target.key_text, number)).native(),
                                                          df, row_group, codec, LinkPolicy::Replace));
  if (write.rechunk) BRUMO_TRY(rechunk_partition(dir, target.key_text, write));
  return size;
}

}  // namespace

// Pairs columns by position up to the narrower width, so extra columns go unreported here;
// check_schema has compared the names beforehand.
std::string check_column_dtypes(const frame::DataFrame& schema, const frame::DataFrame& written) {
  std::string out;
  const int n = std::min(schema.width(), written.width());
  for (int i = 0; i < n; ++i) {
    const auto& expected = *schema.table()->schema()->field(i)->type();
    const auto& got = *written.table()->schema()->field(i)->type();
    if (expected.Equals(got)) continue;
    out += "Column '" + schema.table()->schema()->field(i)->name() + "' has different data type: expected " +
           frame::dtype_display(expected) + ", got " + frame::dtype_display(got);
  }
  return out;
}

Result<int64_t> write_partitioned(const ParWrite& write) {
  ParquetCodec codec = ParquetCodec::Zstd;
  if (write.codec) {
    const std::string name = ascii_lower(*write.codec);
    auto found = parquet_codec_from_name(name);
    if (!found)
      return BrumoErr::Err("Unknown parquet compression codec '" + name +
                           "' (valid: zstd, snappy, gzip, lz4, uncompressed)");
    codec = *found;
  }
  // Must precede check_table_link, which joins the name to the database path.
  BRUMO_TRY(check_table_name(write.table));
  BRUMO_ASSIGN_OR_RETURN(std::string db_text, resolved_db_path(write.db_path));
  const fs::path db(db_text);
  BRUMO_TRY(check_table_link(db, write.table));

  std::optional<int64_t> row_group;
  // Sorting gives each row group a narrow range of values, which helps readers skip groups. 10,000
  // rows give 625, raised to 1024; 100,000 give 6250; 1,000,000 give 62500, lowered to 32768.
  if (!write.sort_columns.empty()) row_group = std::clamp<int64_t>(write.df.height() / 16, 1024, 32768);
  // Foreign symbol dictionaries made plain before any kernel runs; text
  // views are sorted as they are and made plain once sorted.
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame unified, on_shared_symbols(write.df));
  frame::LazyFrame lf = sorted(frame::LazyFrame::scan(unified), write.sort_columns);

  BRUMO_ASSIGN_OR_RETURN(auto target, partition_target(write.partition));
  if (!target) return write_single(db, write, codec);

  // The added partition column goes first: a 2024 write of sym and px becomes year, sym, px. As
  // check_schema compares column order, later writes depend on this placement. A column of that
  // name already in the frame is left as given.
  if (!write.df.column(target->column)) {
    BRUMO_ASSIGN_OR_RETURN(frame::Expr value, write.partition.to_lit_expr());
    std::vector<frame::Expr> order{frame::col(target->column)};
    for (const auto& name : write.df.column_names()) order.push_back(frame::col(name));
    lf = lf.with_columns({value.alias(target->column)}).select(std::move(order));
  }
  return write_partition(db, write, *target, lf, row_group, codec);
}

}  // namespace brumo::query
