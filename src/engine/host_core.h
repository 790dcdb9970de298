// The engine instance. For now a shell holding the construction options;
// variables, sources, hooks and the rest move in as they are built.
#pragma once

#include <cstdint>

namespace brumo {

class HostCore {
 public:
  HostCore() = default;

  bool debug = false;
  bool lazy = false;
  bool tarvik = false;  // sources without a name are read in the tarvik syntax
  uint64_t job_interval = 0;  // milliseconds; 0 means no job scheduler
  double memory_limit = 0.0;  // megabytes; 0 means no watchdog
};

}  // namespace brumo
