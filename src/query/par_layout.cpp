/*
 * Builds and finds the names of partition files: key texts, numbered names, and the sorted list of
 * files sharing a stem. Paths are compared and opened by their native bytes; lossy_utf8 serves
 * only the text shown in messages.
 */
#include "query/par_layout.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/temporal_text.h"
#include "syntax/utf8_text.h"

namespace brumo::query {

namespace fs = std::filesystem;

const char* df_type_display(DfType type) {
  switch (type) {
    case DfType::Single: return "single";
    case DfType::ByDate: return "date";
    case DfType::ByYear: return "year";
  }
  return "single";
}

std::string partition_key_text(DfType type, int32_t key) {
  if (type == DfType::ByDate) return format_date(key);
  return std::to_string(key);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t bad = first_invalid_utf8(bytes);
    if (bad == std::string_view::npos) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, bad));
    out.append("\xEF\xBF\xBD");
    // Dropping one byte past the valid part guarantees progress; each bad byte yields one U+FFFD.
    bytes.remove_prefix(bad + 1);
  }
  return out;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

Result<std::vector<std::string>> partition_file_list(const fs::path& dir, std::string_view stem) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A directory that does not exist yet simply holds no partitions.
    if (ec == std::errc::no_such_file_or_directory) return files;
    return BrumoErr::Err("attempting to read `" + path_text(dir) + "` resulted in an error: " + ec.message());
  }
  const std::string prefix = std::string(stem) + "_";
  // A failed increment turns the iterator into the end iterator, so the error is reported after
  // the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code type_ec;
    // is_regular_file follows links, hence the separate symlink test. An entry whose type cannot
    // be read is skipped.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    files.push_back(name);
  }
  if (ec)
    return BrumoErr::Err("attempting to read `" + path_text(dir) + "` resulted in an error: " + ec.message());
  // Directory order is unspecified; zero-padded numbers sort by value.
  std::sort(files.begin(), files.end());
  for (auto& name : files) name = (dir / name).native();
  return files;
}

std::string sub_partition_name(std::string_view stem, unsigned number) {
  char digits[8];
  // 7 gives "_0007"; the modulo keeps it to four digits.
  std::snprintf(digits, sizeof digits, "%04u", number % 10000);
  return std::string(stem) + "_" + digits;
}

// Compares whole elements as written, so "/a/b" holds "/a/b/c" but not "/a/bc"; ".." and links are
// not resolved.
bool path_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) {
      // A trailing empty element of the root ("dir/") matches anything.
      return r->empty() && std::next(r) == root.end();
    }
  }
  return true;
}

}  // namespace brumo::query
