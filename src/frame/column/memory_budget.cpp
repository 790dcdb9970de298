/*
 * Decides whether a result of a given size may be built, from figures read anew at each check: the
 * machine's available memory, the control group's room and the process's resident size against the
 * registered limit. The tests run in that order and the first that fails refuses. A figure that
 * can't be read counts as no objection, so a system without these files refuses only overflowing
 * products or sizes above the limit itself. The limit is the one piece of shared state, an atomic
 * that can only tighten once set.
 */
#include "frame/column/memory_budget.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

namespace brumo::frame {
namespace {

std::atomic<double> g_limit_mib{0.0};

std::optional<uint64_t> read_u64_file(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return std::nullopt;
  unsigned long long value = 0;
  const int got = std::fscanf(f, "%llu", &value);
  std::fclose(f);
  if (got != 1) return std::nullopt;  // "max" reads as no number: no limit
  return static_cast<uint64_t>(value);
}

std::optional<uint64_t> mem_available_bytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return std::nullopt;
  std::optional<uint64_t> out;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    // Other lines differ from the literal prefix and convert nothing, so the loop goes on. The
    // figure is in KiB: 2048 becomes 2097152 bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      out = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(f);
  return out;
}

// Room left under a control-group memory limit, when the process runs in
// one that has a limit.
std::optional<uint64_t> cgroup_room_bytes() {
  auto max = read_u64_file("/sys/fs/cgroup/memory.max");
  if (!max) return std::nullopt;
  auto current = read_u64_file("/sys/fs/cgroup/memory.current");
  if (!current) return std::nullopt;
  // Usage can stand at or above the limit, and the unsigned difference would then wrap to a huge
  // room.
  return *current >= *max ? 0 : *max - *current;
}

}  // namespace

BrumoErr not_enough_memory() { return BrumoErr::Err("Not enough memory for the result"); }

void register_memory_limit_mib(double limit_mib) {
  // Written as a negation so that NaN is turned away too; once stored, NaN would compare false
  // with every later limit and never be replaced.
  if (!(limit_mib > 0)) return;
  double seen = g_limit_mib.load();
  // A failed exchange reloads `seen`, so the condition is tested again against what another thread
  // just stored. Registering 4096, 1024 and 2048 leaves 1024; 0 stands for none and gives way to
  // any limit.
  while ((seen == 0 || limit_mib < seen) && !g_limit_mib.compare_exchange_weak(seen, limit_mib)) {
  }
}

double memory_limit_mib() { return g_limit_mib.load(); }

Status check_result_bytes(uint64_t bytes) {
  if (bytes < kUncheckedResultBytes) return Status();
  if (auto available = mem_available_bytes(); available && bytes > *available) return not_enough_memory();
  if (auto room = cgroup_room_bytes(); room && bytes > *room) return not_enough_memory();
  const double limit = memory_limit_mib();
  if (limit > 0) {
    const double limit_bytes = limit * 1024.0 * 1024.0;
    const double held = static_cast<double>(resident_bytes_of(static_cast<uint32_t>(getpid())).value_or(0));
    // With a limit of 1024 MiB and 900 resident, a result of 100 MiB passes and one of 200 is
    // refused.
    if (held + static_cast<double>(bytes) > limit_bytes) return not_enough_memory();
  }
  return Status();
}

Status check_result_items(uint64_t count, uint64_t item_bytes) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, item_bytes, &bytes)) return not_enough_memory();
  return check_result_bytes(bytes);
}

std::optional<uint64_t> resident_bytes_of(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/statm", static_cast<unsigned>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return std::nullopt;
  // statm counts in pages, total size first and resident second; the first is read only to get to
  // the second.
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (got != 2 || page <= 0) return std::nullopt;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(resident), static_cast<uint64_t>(page), &bytes))
    bytes = UINT64_MAX;
  return bytes;
}

}  // namespace brumo::frame
