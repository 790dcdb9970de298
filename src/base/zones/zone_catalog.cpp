#include "base/zones/zone_catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/zones/tzif_reader.h"

namespace brumo::zones {
namespace {

// Real zone files are a few kilobytes.
constexpr off_t kLargestZoneFile = 1 << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+HH:MM" or "+HHMM" (either sign), hours below 24.
std::optional<int32_t> fixed_offset(std::string_view name) {
  if (name.size() != 5 && name.size() != 6) return std::nullopt;
  if (name[0] != '+' && name[0] != '-') return std::nullopt;
  const bool colon = name.size() == 6;
  if (colon && name[3] != ':') return std::nullopt;
  const char h1 = name[1], h2 = name[2], m1 = name[colon ? 4 : 3], m2 = name[colon ? 5 : 4];
  if (!is_digit(h1) || !is_digit(h2) || !is_digit(m1) || !is_digit(m2)) return std::nullopt;
  const int hours = (h1 - '0') * 10 + (h2 - '0'), minutes = (m1 - '0') * 10 + (m2 - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int32_t seconds = hours * 3600 + minutes * 60;
  return name[0] == '-' ? -seconds : seconds;
}

// A database name: path pieces of letters, digits and _ - + . that never
// climb out of the database; the copies under posix/ and right/ (whose
// times count leap seconds) are not names of their own.
bool plausible_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.starts_with("posix/") || name.starts_with("right/") || name == "posixrules") return false;
  size_t piece = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(piece, i - piece);
      if (part.empty() || part == "." || part == "..") return false;
      piece = i + 1;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' ||
                    c == '+' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string database_root() {
  const char* dir = std::getenv("TZDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/usr/share/zoneinfo";
}

// Never destroyed: engine threads may still look zones up while the
// process ends.
struct Fallback {
  std::mutex mutex;
  std::string root;
};

Fallback& fallback_slot() {
  static auto* slot = new Fallback();
  return *slot;
}

std::string fallback() {
  Fallback& slot = fallback_slot();
  std::lock_guard lock(slot.mutex);
  return slot.root;
}

// Whether the folder exists and holds anything at all.
bool has_entries(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(handle);
  return found;
}

// The machine's database, or the package's when the machine has none (an
// empty or missing folder): one database answers every name, so a machine
// that has one is never second-guessed.
std::string zone_root() {
  std::string root = database_root();
  if (has_entries(root)) return root;
  std::string package = fallback();
  return package.empty() ? root : package;
}

// The whole file, if it is a regular file of a plausible size. Opened
// without blocking so that a pipe under the name cannot stall the caller.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kLargestZoneFile) {
    std::string buffer(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    buffer.resize(got);
    bytes = std::move(buffer);
  }
  ::close(fd);
  return bytes;
}

std::shared_ptr<const ZoneRules> load(std::string_view name) {
  if (auto offset = fixed_offset(name)) return std::make_shared<const ZoneRules>(ZoneRules::fixed(*offset, std::string(name)));
  if (!plausible_name(name)) return nullptr;
  if (auto bytes = read_small_file(zone_root() + "/" + std::string(name))) {
    if (auto rules = read_tzif(*bytes)) return std::make_shared<const ZoneRules>(std::move(*rules));
    return nullptr;
  }
  // UTC needs no database.
  if (name == "UTC") return std::make_shared<const ZoneRules>(ZoneRules::fixed(0, "UTC"));
  return nullptr;
}

}  // namespace

std::shared_ptr<const ZoneRules> find_zone(std::string_view name) {
  static std::mutex mutex;
  static auto* found = new std::map<std::string, std::shared_ptr<const ZoneRules>, std::less<>>();
  {
    std::lock_guard lock(mutex);
    if (auto it = found->find(name); it != found->end()) return it->second;
  }
  // Read outside the lock; two first users of a zone may both read it.
  auto rules = load(name);
  if (!rules) return nullptr;
  std::lock_guard lock(mutex);
  return found->emplace(std::string(name), std::move(rules)).first->second;
}

void set_fallback_zone_root(std::string root) {
  Fallback& slot = fallback_slot();
  std::lock_guard lock(slot.mutex);
  slot.root = std::move(root);
}

std::string missing_database_note() {
  const std::string root = database_root();
  const std::string package = fallback();
  if (has_entries(root) || (!package.empty() && has_entries(package))) return "";
  const char* dir = std::getenv("TZDIR");
  const std::string where = dir != nullptr && dir[0] != '\0' ? "TZDIR (" + root + ")" : root;
  return "no time-zone database: " + where +
         " holds no zone files and the tzdata Python package is not installed (pip install tzdata)";
}

}  // namespace brumo::zones
