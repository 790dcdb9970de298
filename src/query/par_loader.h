// Loading a partitioned database directory: the walk that finds its tables
// and the per-table load that describes each one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "value/partitioned_df.h"

namespace brumo::query {

struct TableEntry {
  std::filesystem::path path;
  std::string name;
  bool is_file = false;
};

// The walk's bounds: the database root (canonical) and the directories
// already walked, so that symbolic links lead neither outside the database
// nor round in a cycle.
struct WalkGuard {
  std::filesystem::path root;
  std::vector<std::filesystem::path> visited;
};

std::string join_table_name(const std::vector<std::string>& prefix, const std::string& name);

bool has_partition_files(const std::filesystem::path& dir);

// Appends the tables under `dir` to `out`, depth first in listing order.
// A directory that cannot be listed fails the walk with "OS err: {}".
Status collect_table_dirs(const std::filesystem::path& dir, std::vector<std::string>& prefix,
                          std::vector<TableEntry>& out, WalkGuard& guard);

// The description of one table, or nothing when it is skipped.
std::optional<std::pair<std::string, PartitionedDataFrame>> load_partitioned_table(const TableEntry& entry);

// Walks the database and describes every table (in walk order) without
// touching the engine.
Result<std::vector<PartitionedDataFrame>> load_database(const std::string& db_path);

}  // namespace brumo::query
