/*
 * Turns a table description and one or more partition keys into a lazy Parquet scan. Keys are
 * looked up in the table's sorted key list, the table directory is listed for matching files, and
 * a request that matches no key falls back to columns without rows. The directory is listed at
 * scan time, so files added to a known partition since the load are found, while a new partition
 * stays unseen until its key is in the list.
 */
#include "query/par_scanner.h"

#include <arrow/api.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "eval/worker_pool.h"
#include "query/par_layout.h"

namespace brumo::query {

namespace fs = std::filesystem;

namespace {

// Needs `pars` ascending, as load_partitioned_table leaves it; a binary search in an unsorted list
// could miss a key that is there.
bool has_key(const PartitionedDataFrame& table, int32_t key) {
  return std::binary_search(table.pars.begin(), table.pars.end(), key);
}

// The key's text is the stem of the file names: year 2024 matches 2024_0000 and 2024_0001. A
// listing error becomes an empty list, so other keys of the same request still give their files.
std::vector<std::string> key_files(const PartitionedDataFrame& table, int32_t key) {
  auto files = partition_file_list(fs::path(table.path), partition_key_text(table.df_type, key));
  if (files.ok()) return std::move(*files);
  std::fprintf(stderr, "%s\n", files.error().message().c_str());
  return {};
}

// The files of every key, gathered on the worker pool and joined in key
// order whatever order the tasks finish in.
Result<std::vector<std::string>> files_of(const PartitionedDataFrame& table, const std::vector<int32_t>& keys,
                                          bool keys_known) {
  std::vector<Result<std::vector<std::string>>> found(keys.size(), std::vector<std::string>{});
  run_parallel(keys.size(), [&](size_t i) {
    found[i] = keys_known ? scan_range_job(table, keys[i]) : scan_partition_job(table, keys[i]);
    return true;
  });
  std::vector<std::string> files;
  for (auto& item : found) {
    if (!item.ok()) return std::move(item).error();
    files.insert(files.end(), item->begin(), item->end());
  }
  return files;
}

}  // namespace

Result<std::vector<std::string>> scan_partition_job(const PartitionedDataFrame& table, int32_t key) {
  if (!has_key(table, key)) return std::vector<std::string>{};
  return key_files(table, key);
}

Result<std::vector<std::string>> scan_range_job(const PartitionedDataFrame& table, int32_t key) {
  return key_files(table, key);
}

// Uses the schema read at load time, without touching the disk, and scans the table's schema file
// when the load left none.
Result<frame::LazyFrame> scan_empty_schema(const PartitionedDataFrame& table) {
  if (table.empty_schema) {
    auto empty = arrow::Table::MakeEmpty(table.empty_schema);
    if (!empty.ok())
      return BrumoErr::Err("failed to scan empty schema for " + table.name + ": " + empty.status().message());
    return frame::LazyFrame::scan(frame::DataFrame(*empty));
  }
  return frame::LazyFrame::scan_files(frame::FileFormat::Parquet, {(fs::path(table.path) / "schema").native()});
}

Result<frame::LazyFrame> scan_partition(const PartitionedDataFrame& table, int32_t key) {
  // A single-file table has no partitions, so the key is ignored.
  if (table.df_type == DfType::Single) return frame::LazyFrame::scan_files(frame::FileFormat::Parquet, {table.path});
  if (!has_key(table, key)) return scan_empty_schema(table);
  return frame::LazyFrame::scan_files(frame::FileFormat::Parquet, key_files(table, key));
}

Result<frame::LazyFrame> scan_partition_list(const PartitionedDataFrame& table, std::vector<int32_t> keys) {
  // {2024, 2022, 2024} becomes {2022, 2024}. A key left in twice would list its files, and so its
  // rows, twice.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  BRUMO_ASSIGN_OR_RETURN(auto files, files_of(table, keys, false));
  if (files.empty()) return scan_empty_schema(table);
  return frame::LazyFrame::scan_files(frame::FileFormat::Parquet, std::move(files));
}

Result<frame::LazyFrame> scan_partition_range(const PartitionedDataFrame& table, int32_t low, int32_t high) {
  // With `pars` {2020, 2022, 2023}, low 2021 and high 2022, `first` points at 2022 and `end` at
  // 2023, which leaves just 2022.
  const auto first = std::lower_bound(table.pars.begin(), table.pars.end(), low);
  const auto end = std::upper_bound(table.pars.begin(), table.pars.end(), high);
  // A low above high can put `first` behind `end`, hence >= and not ==: building the key vector
  // from reversed iterators would be undefined behaviour.
  if (first >= end) return scan_empty_schema(table);
  BRUMO_ASSIGN_OR_RETURN(auto files, files_of(table, std::vector<int32_t>(first, end), true));
  return frame::LazyFrame::scan_files(frame::FileFormat::Parquet, std::move(files));
}

}  // namespace brumo::query
