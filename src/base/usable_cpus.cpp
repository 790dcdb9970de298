#include "base/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace brumo {
namespace {

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// CPUs for a quota over a period, rounded up; none for no limit.
std::optional<size_t> cpus_of(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<size_t>(std::max<long long>(1, (quota + period - 1) / period));
}

std::optional<long long> number(const std::string& text) {
  long long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "max 100000" (no limit) or "quota period".
std::optional<size_t> v2_limit(const std::string& dir) {
  auto line = first_line(dir + "/cpu.max");
  if (!line) return std::nullopt;
  const auto parts = fields(*line, ' ');
  if (parts.size() != 2) return std::nullopt;
  auto quota = number(parts[0]);
  auto period = number(parts[1]);
  if (!quota || !period) return std::nullopt;
  return cpus_of(*quota, *period);
}

// A quota of -1 is no limit.
std::optional<size_t> v1_limit(const std::string& dir) {
  auto quota_text = first_line(dir + "/cpu.cfs_quota_us");
  auto period_text = first_line(dir + "/cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  auto quota = number(*quota_text);
  auto period = number(*period_text);
  if (!quota || !period) return std::nullopt;
  return cpus_of(*quota, *period);
}

struct Mount {
  std::string root;   // the part of the hierarchy mounted
  std::string point;  // where
};

// The mount of the cgroup v2 hierarchy (controller empty) or of the v1
// hierarchy that carries the controller.
std::optional<Mount> cgroup_mount(const std::string& root, const std::string& controller) {
  std::ifstream in(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // "id parent major:minor root point options [optional...] - type source super-options"
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const auto before = fields(line.substr(0, dash), ' ');
    const auto after = fields(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    if (controller.empty() ? after[0] != "cgroup2" : after[0] != "cgroup") continue;
    if (!controller.empty()) {
      const auto options = fields(after[2], ',');
      if (std::find(options.begin(), options.end(), controller) == options.end()) continue;
    }
    return Mount{before[3], before[4]};
  }
  return std::nullopt;
}

// The smallest limit from the group's folder up to the mount point.
template <typename Read>
std::optional<size_t> along_path(const std::string& root, const Mount& mount, std::string path, Read read) {
  // A path outside the mounted part (another namespace's view) is read
  // from the mount point itself.
  if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0)
    path = path.substr(mount.root.size());
  else if (mount.root != "/")
    path.clear();
  std::optional<size_t> best;
  for (;;) {
    if (auto limit = read(root + mount.point + path); limit && (!best || *limit < *best)) best = limit;
    if (path.empty() || path == "/") break;
    path.erase(path.rfind('/'));
  }
  return best;
}

}  // namespace

std::optional<size_t> cgroup_cpu_limit(const std::string& root) {
  std::ifstream in(root + "/proc/self/cgroup");
  std::optional<size_t> best;
  auto keep = [&](std::optional<size_t> limit) {
    if (limit && (!best || *limit < *best)) best = limit;
  };
  // "hierarchy-id:controllers:path"; "0::path" is the v2 hierarchy.
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      if (auto mount = cgroup_mount(root, "")) keep(along_path(root, *mount, path, v2_limit));
      continue;
    }
    const auto names = fields(controllers, ',');
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    if (auto mount = cgroup_mount(root, "cpu")) keep(along_path(root, *mount, path, v1_limit));
  }
  return best;
}

size_t usable_cpus() {
  size_t cpus = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  if (auto limit = cgroup_cpu_limit()) cpus = std::min(cpus, *limit);
  return std::max<size_t>(cpus, 1);
}

}  // namespace brumo
