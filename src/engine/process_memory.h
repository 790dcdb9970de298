// Memory figures of this process and of the machine, read from the
// operating system.
#pragma once

#include <cstdint>
#include <optional>

namespace brumo {

// Resident memory of this process in bytes; -1 when it cannot be read.
int64_t process_rss_bytes();

struct MachineMemory {
  int64_t total_bytes = 0;
  int64_t available_bytes = 0;
};

// The machine's physical memory, total and available; none when it cannot
// be read.
std::optional<MachineMemory> machine_memory();

}  // namespace brumo
