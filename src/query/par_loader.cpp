/*
 * Turns a database directory into table descriptions in two passes. The first is a serial,
 * recursive walk that collects one entry per table, handing a name prefix and a link guard down
 * the recursion. The second describes the entries on the worker pool, taking the partition type
 * and keys from file names and the columns from the schema file. A directory that cannot be listed
 * during the walk fails the whole load, while a problem inside one table is reported and costs
 * just that file or table. Keys come out sorted and without duplicates, which the scanner relies
 * on.
 */
#include "query/par_loader.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/atomic_file.h"
#include "base/civil_date.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "eval/worker_pool.h"
#include "frame/expr/lazy_frame.h"
#include "query/par_layout.h"

namespace brumo::query {

namespace fs = std::filesystem;

namespace {

// Diagnostics that bypass the log sink, one line each.
void stderr_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void log_error(const std::string& text) { log_record(LogLevel::Error, kCorehostLogTarget, text); }

// Looks at the entry itself, not at what a link points to, so a symbolic link to a file does not
// count as regular. A failed lookup gives false.
bool is_regular(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::regular && !ec;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Date keys need their first ten bytes as "%Y.%m.%d" of an existing day.
std::optional<int64_t> parse_date_key(std::string_view text) {
  if (text.size() != 10 || text[4] != '.' || text[7] != '.') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(text[i])) return std::nullopt;
  // The characters are known to be digits here, so each subtraction gives 0 to 9: "2024.01.15"
  // yields 2024, 1 and 15.
  const int64_t year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const unsigned month = static_cast<unsigned>((text[5] - '0') * 10 + (text[6] - '0'));
  const unsigned day = static_cast<unsigned>((text[8] - '0') * 10 + (text[9] - '0'));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return days_from_civil(year, month, day);
}

// An optional sign and at least one decimal digit; four bytes at most, so
// no overflow.
std::optional<int64_t> parse_year_key(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Catches both empty text and a lone sign, which would otherwise come out as year 0.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Several files of one partition give the same key: 2024_0000 and 2024_0001 leave a single 2024. A
// duplicate would make a range scan list the partition's files twice. The narrowing loses nothing,
// as four-character years and dates up to year 9999 fit in 32 bits.
void add_key(std::vector<int32_t>& keys, int64_t key) {
  const auto k = static_cast<int32_t>(key);
  if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
}

// A symbolic link is walked only when it stays inside the database and
// leads to a directory not walked yet.
bool link_allowed(const fs::path& path, WalkGuard& guard) {
  std::error_code ec;
  // Resolves the whole chain of links, so a dangling link fails here and is skipped.
  const fs::path target = fs::canonical(path, ec);
  if (ec) {
    stderr_line("OS err: " + path_text(path) + ": " + ec.message());
    return false;
  }
  if (!path_within(guard.root, target)) {
    stderr_line("OS err: " + path_text(path) + " leads outside the database, skipped");
    return false;
  }
  // Directories enter the visited list when the walk opens them, so a link to an ancestor is
  // caught. Table directories are not entered: a link to one inside the database is listed as a
  // further table under the link's name.
  if (std::find(guard.visited.begin(), guard.visited.end(), target) != guard.visited.end()) {
    stderr_line("OS err: " + path_text(path) + " leads to a directory already walked, skipped");
    return false;
  }
  return true;
}

}  // namespace

// Prefix {"a", "b"} and name "c" give "a.b.c"; an empty prefix leaves the name bare.
std::string join_table_name(const std::vector<std::string>& prefix, const std::string& name) {
  std::string out;
  for (const auto& p : prefix) {
    out += p;
    out += '.';
  }
  return out + name;
}

// One regular file whose name starts with a digit makes a directory a table. A directory that
// cannot be listed gives false, so collect_table_dirs descends into it and reports the failure
// there.
bool has_partition_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().native();
    if (!name.empty() && is_digit(name[0]) && is_regular(*it)) return true;
  }
  return false;
}

// While `dir` is walked, `prefix` holds the directory names from the root down to it. The name is
// popped even when the descent fails, so the caller gets `prefix` back unchanged. The root is not
// tested for partition files: a regular, non-temporary file directly in it becomes a single-file
// table whatever its name.
Status collect_table_dirs(const fs::path& dir, std::vector<std::string>& prefix, std::vector<TableEntry>& out,
                          WalkGuard& guard) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return BrumoErr::EvalErr("OS err: " + ec.message());
  {
    // Recorded before the entries are visited, so that a link further down leading back here is
    // found already walked. The canonical form is preferred because link_allowed compares
    // canonical targets.
    std::error_code canon_ec;
    auto canonical = fs::canonical(dir, canon_ec);
    guard.visited.push_back(canon_ec ? dir : canonical);
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      stderr_line("OS err: " + ec.message());
      break;
    }
    const fs::directory_entry& entry = *it;
    const std::string name = path_text(entry.path().filename());
    std::error_code type_ec;
    const auto status = entry.symlink_status(type_ec);
    if (type_ec) {
      stderr_line("OS err: " + type_ec.message());
      continue;
    }
    if (status.type() == fs::file_type::regular) {
      // A file still being written is no table yet.
      if (is_temporary_file_name(entry.path().filename().native())) continue;
      out.push_back({entry.path(), join_table_name(prefix, name), true});
      continue;
    }
    if (status.type() == fs::file_type::symlink && !link_allowed(entry.path(), guard)) continue;
    // A table directory ends the descent, and its subdirectories are not searched for more tables.
    // For example a/b/2024_0000 yields the table "a.b".
    if (has_partition_files(entry.path())) {
      out.push_back({entry.path(), join_table_name(prefix, name), false});
      continue;
    }
    prefix.push_back(name);
    Status walked = collect_table_dirs(entry.path(), prefix, out, guard);
    prefix.pop_back();
    if (!walked.ok()) return walked;
  }
  return Status();
}

// A single-file table is described from its path alone, without opening the file. A directory
// gives nothing when it cannot be listed, holds no usable file or yields no key.
std::optional<std::pair<std::string, PartitionedDataFrame>> load_partitioned_table(const TableEntry& entry) {
  PartitionedDataFrame table;
  table.name = entry.name;
  table.path = path_text(entry.path);
  if (entry.is_file) {
    log_info("loading single dataframe '" + entry.name + "'...");
    table.df_type = DfType::Single;
    return std::make_pair(entry.name, std::move(table));
  }

  std::error_code ec;
  fs::directory_iterator it(entry.path, ec);
  if (ec) {
    log_error("failed to read table dir " + path_text(entry.path) + ": " + ec.message());
    return std::nullopt;
  }
  std::vector<std::string> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (is_regular(*it) && !is_temporary_file_name(name)) files.push_back(std::move(name));
  }
  size_t longest = 0;
  for (const auto& f : files) longest = std::max(longest, f.size());
  if (longest == 0) {
    log_error("skip partitioned dataframe '" + entry.name + "' because no files found");
    return std::nullopt;
  }
  // The longest name decides for the whole table: "2024.01.15_0000" has 15 bytes and means dates,
  // "2024_0000" has 9 and means years. Thirteen bytes is the shortest date form accepted below,
  // such as "2024.01.15_00".
  table.df_type = longest < 13 ? DfType::ByYear : DfType::ByDate;
  log_info("loading dataframe '" + entry.name + "' partitioned by '" + df_type_display(table.df_type) + "'...");

  std::vector<int32_t> keys;
  for (const auto& raw : files) {
    if (raw == "schema") continue;
    // For messages; lengths and keys are taken from the raw bytes, because a replacement character
    // takes three bytes and would shift them.
    const std::string name = lossy_utf8(raw);
    if (table.df_type == DfType::ByDate) {
      if (raw.size() < 13) {
        log_error("partitioned by date shall match filename(0000.00.00_*), skip " + name + "..");
        continue;
      }
      auto days = parse_date_key(std::string_view(raw).substr(0, 10));
      if (!days) {
        stderr_line(BrumoErr::ParserErr("Not a valid date, " + lossy_utf8(raw.substr(0, 10))).message());
        continue;
      }
      // Date keys start at 4000 and year keys stay below it, so the two ranges do not overlap.
      // Counted from 1970-01-01, day 3999 is 1980-12-13; that day and earlier ones get no key.
      if (*days > 3999) add_key(keys, *days);
    } else {
      if (raw.size() < 7) {
        log_error("partitioned by year shall match filename(0000_00), skip " + name + "..");
        continue;
      }
      auto year = parse_year_key(std::string_view(raw).substr(0, 4));
      if (!year) {
        log_error("failed to parse '" + name + "' - err invalid digit found in string");
        continue;
      }
      if (*year < 4000) add_key(keys, *year);
    }
  }
  if (keys.empty()) return std::nullopt;
  // The scanner searches `pars` by bisection, which needs ascending order.
  std::sort(keys.begin(), keys.end());
  table.pars = std::move(keys);

  // A schema that is a link or no regular file is not read: the table's
  // columns must come from inside its own directory.
  const fs::path schema = entry.path / "schema";
  std::error_code schema_ec;
  if (fs::symlink_status(schema, schema_ec).type() == fs::file_type::regular) {
    auto read = frame::LazyFrame::scan_files(frame::FileFormat::Parquet, {schema.native()}).collect();
    if (read.ok()) {
      // Lets scans of absent partitions produce the columns without opening the file again. After
      // a failed read it stays unset and the table is still returned.
      table.empty_schema = read->table()->schema();
    } else {
      log_warn("failed to pre-read schema sentinel for " + entry.name + ": " + read.error().message() +
               " \xE2\x80\x94 will fall back to per-miss scan");
    }
  }
  return std::make_pair(entry.name, std::move(table));
}

Result<std::vector<PartitionedDataFrame>> load_database(const std::string& db_path) {
  std::vector<TableEntry> entries;
  std::vector<std::string> prefix;
  WalkGuard guard;
  std::error_code ec;
  // link_allowed compares canonical targets with this root. Left unresolved, a database opened
  // through a link would seem to contain none of the targets of its own links.
  guard.root = fs::canonical(db_path, ec);
  if (ec) guard.root = fs::path(db_path);
  BRUMO_TRY(collect_table_dirs(fs::path(db_path), prefix, entries, guard));

  // One slot per entry, sized before the tasks start: a task writes just its own slot, so no lock
  // is needed and walk order survives whatever order the tasks finish in.
  std::vector<std::optional<std::pair<std::string, PartitionedDataFrame>>> loaded(entries.size());
  run_parallel(entries.size(), [&](size_t i) {
    loaded[i] = load_partitioned_table(entries[i]);
    return true;
  });
  std::vector<PartitionedDataFrame> tables;
  for (auto& item : loaded)
    if (item) tables.push_back(std::move(item->second));
  return tables;
}

}  // namespace brumo::query

namespace brumo {

// A failed walk returns before add_par_dfs, so no table of that database is registered.
Result<void> HostCore::load_par_df(const std::string& path) {
  BRUMO_ASSIGN_OR_RETURN(auto tables, query::load_database(path));
  add_par_dfs(std::move(tables));
  return Result<void>();
}

}  // namespace brumo
