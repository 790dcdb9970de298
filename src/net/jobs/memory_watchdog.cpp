/*
 * Compares the process's resident memory with a limit in a loop on a thread of its own, and ends
 * the process when it stays too high. The decision sits in a small state object without clocks or
 * system calls, apart from the loop that measures, reports and sleeps. Starting the watchdog also
 * registers the limit with the frame code, before the thread exists.
 */
#include "net/jobs/memory_watchdog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "frame/column/memory_budget.h"

namespace brumo {
namespace {

// The format must take exactly two doubles; text past 159 characters is cut off.
std::string usage_text(const char* format, double usage, double limit) {
  char text[160];
  std::snprintf(text, sizeof text, format, usage, limit);
  return text;
}

}  // namespace


// With a limit of 100, readings of 95, 101, 99, 101 and 102 give Approaching, OverOnce,
// Approaching, OverOnce and Exit: the 99 in between resets the count. Exactly 100 is not over.
MemoryVerdict MemoryCheck::check(double usage) {
  MemoryVerdict out;
  const bool over = usage > limit_;
  if (over) {
    if (previous_over_) {
      out.action = MemoryVerdict::Action::Exit;
      out.text = usage_text("memory usage %6.2f MB exceeded limit %6.2f MB, exiting\n", usage, limit_);
    } else {
      out.action = MemoryVerdict::Action::OverOnce;
      out.text = usage_text("memory usage %6.2f MB exceeded limit %6.2f MB, will exit if next check still exceeds",
                            usage, limit_);
    }
  } else if (usage > 0.9 * limit_) {
    out.action = MemoryVerdict::Action::Approaching;
    out.text = usage_text("memory usage %6.2f MB approaching 90%%%% of limit %6.2f MB", usage, limit_);
  }
  previous_over_ = over;
  return out;
}

void memory_watchdog(uint32_t pid, double limit_mib) {
  MemoryCheck state(limit_mib);
  for (;;) {
    auto bytes = frame::resident_bytes_of(pid);
    if (!bytes) {
      if (log_enabled(LogLevel::Warn))
        log_warn("Process " + std::to_string(pid) + " not found, stopping memory limit check");
      return;
    }
    const double usage = static_cast<double>(*bytes) / static_cast<double>(1 << 20);
    auto verdict = state.check(usage);
    switch (verdict.action) {
      case MemoryVerdict::Action::Exit:
        // Written straight to stderr, so the reason shows whatever the log level is.
        std::fputs(verdict.text.c_str(), stderr);
        std::fflush(stderr);
        // At once, as a hard budget requires: nothing of the engine is
        // cleaned up first.
        _exit(1);
      case MemoryVerdict::Action::OverOnce:
      case MemoryVerdict::Action::Approaching:
        if (log_enabled(LogLevel::Warn)) log_warn(verdict.text);
        break;
      case MemoryVerdict::Action::Quiet:
        break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kMemoryCheckSeconds));
  }
}

Status HostCore::spawn_memory_watchdog() {
  // A NaN limit fails this comparison as well and so leaves the watchdog off.
  if (!(memory_limit > 0)) return {};
  const auto pid = static_cast<uint32_t>(getpid());
  const double limit = memory_limit;
  // Results are refused before they would carry the process past it.
  frame::register_memory_limit_mib(limit);
  if (!spawn_engine_thread([pid, limit] { memory_watchdog(pid, limit); }))
    return BrumoErr::Err("failed to spawn thread");
  return {};
}

}  // namespace brumo
