// The on-disk layout of partitioned databases: partition key texts, the
// names of partition files, and listing the files of one partition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/partitioned_df.h"

namespace brumo::query {

// "single", "date" or "year": also the partition column's name.
const char* df_type_display(DfType type);

// The partition name of a key: "%Y.%m.%d" for dates, the plain decimal
// year for years.
std::string partition_key_text(DfType type, int32_t key);

// A path as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);

// The files of one partition: the regular files in `dir` whose names begin
// with `stem` followed by "_", in name order. Symbolic links are left out so
// that a partition never reads outside its table directory. A directory
// that cannot be listed is "attempting to read `{}` resulted in an error:
// {}"; a missing directory lists nothing.
Result<std::vector<std::string>> partition_file_list(const std::filesystem::path& dir, std::string_view stem);

// The sub-partition file name: stem, "_" and the number in four digits.
std::string sub_partition_name(std::string_view stem, unsigned number);

// Whether `path` lies within `root` (both canonical).
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace brumo::query
