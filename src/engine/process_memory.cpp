/*
 * Reads Linux's /proc text files afresh on each call and converts the figures to bytes, with a
 * failure value when a file does not open or a figure is missing.
 */
#include "engine/process_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace brumo {

int64_t process_rss_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (got != 2 || page <= 0 || resident < 0) return -1;
  // statm counts in pages: 2500 resident pages of 4096 bytes give 10240000.
  return static_cast<int64_t>(resident) * page;
}

std::optional<MachineMemory> machine_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return std::nullopt;
  MachineMemory out;
  bool total = false, available = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "MemTotal: %lld kB", &kib) == 1) {
      out.total_bytes = kib * 1024;
      total = true;
    } else if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
      out.available_bytes = kib * 1024;
      available = true;
    }
  }
  std::fclose(f);
  // Both lines must have been seen, so a figure that is absent is never reported as 0.
  if (!total || !available) return std::nullopt;
  return out;
}

}  // namespace brumo
