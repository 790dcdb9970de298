// The memory watchdog: keeps the process inside a memory budget by checking
// its resident memory every few seconds, warning as it nears the limit and
// ending the process when two checks in a row find it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brumo {

inline constexpr int kMemoryCheckSeconds = 3;

// One check's outcome, with the text to report (empty for Quiet).
struct MemoryVerdict {
  enum class Action { Quiet, Approaching, OverOnce, Exit };
  Action action = Action::Quiet;
  std::string text;
};

// The watchdog's memory of the previous check. Usage and limit in MiB; every
// comparison is strict.
class MemoryCheck {
 public:
  explicit MemoryCheck(double limit_mib) : limit_(limit_mib) {}
  MemoryVerdict check(double usage_mib);

 private:
  double limit_;
  bool previous_over_ = false;
};

// The thread body: checks at once and then every kMemoryCheckSeconds; ends
// when the process is no longer found, or ends the process with exit code 1
// on the second excess in a row. Holds no engine.
void memory_watchdog(uint32_t pid, double limit_mib);

}  // namespace brumo
