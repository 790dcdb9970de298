/*
 * Pairs the lazy scan of a partitioned table with the column names that query items may refer to.
 * A Single table reads partition 0 and ignores the keys; for the others the number of keys picks
 * the scan. The scan must have succeeded before names are looked up, because a table without a
 * stored schema runs it to learn them.
 */
#include "frame/column/dataframe.h"
#include "query/par_scanner.h"
#include "query/query_source.h"

namespace brumo {
namespace {

const char* partition_column(DfType type) { return type == DfType::ByYear ? "year" : "date"; }

// The scan's columns: those of the table's schema file, which every
// partition file follows; without one, those the files give.
Result<std::vector<std::string>> scan_column_names(const PartitionedDataFrame& table, const frame::LazyFrame& scan) {
  std::vector<std::string> names;
  if (table.empty_schema) {
    for (const auto& field : table.empty_schema->fields()) names.push_back(field->name());
    return names;
  }
  // Zero rows are enough here: the collected frame still carries its columns.
  auto empty = scan.slice(0, 0).collect();
  if (!empty.ok()) return BrumoErr::Err("failed to get column name for dataframe: " + empty.error().message());
  return empty->column_names();
}

}  // namespace

Result<QuerySource> partitioned_source_frame(const PartitionedDataFrame& table, const std::vector<int32_t>& keys) {
  Result<frame::LazyFrame> scan = BrumoErr::Err("");
  if (table.df_type == DfType::Single) {
    scan = query::scan_partition(table, 0);
  } else if (keys.empty()) {
    return BrumoErr::MissingParCondErr(partition_column(table.df_type));
  } else if (keys.size() == 1) {
    scan = query::scan_partition(table, keys[0]);
  } else if (keys.size() == 2) {
    // {3, 7} also reads the partitions between them; a caller wanting just those two passes {3, 7,
    // 7}.
    scan = query::scan_partition_range(table, keys[0], keys[1]);
  } else {
    scan = query::scan_partition_list(table, keys);
  }
  if (!scan.ok()) return scan.error();
  BRUMO_ASSIGN_OR_RETURN(auto names, scan_column_names(table, *scan));
  return QuerySource{std::move(*scan), std::move(names)};
}

}  // namespace brumo
