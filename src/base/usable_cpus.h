// How many CPUs the process may really use: the CPUs of its affinity mask,
// fewer still when its control group limits its CPU time (a container's
// CPU quota). The count of CPUs the machine has says neither.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace brumo {

// At least 1.
size_t usable_cpus();

// The CPU quota of the process's control group as a count of CPUs, the
// fraction rounded up: the smallest limit along the group's path, read
// from cgroup v2 (cpu.max) or v1 (cpu.cfs_quota_us over cpu.cfs_period_us).
// None when no limit is set or nothing can be read. `root` is prefixed to
// every path read ("/proc/self/...", "/sys/fs/cgroup/..."), for tests.
std::optional<size_t> cgroup_cpu_limit(const std::string& root = "");

}  // namespace brumo
