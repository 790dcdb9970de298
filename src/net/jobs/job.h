// Scheduled jobs: a global function called with no arguments at set times
// by the engine's job thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brumo {

struct Job {
  std::string fn_name;
  int64_t start_time = 0;  // ns since the epoch, UTC; shown, never read by the scheduler
  int64_t end_time = 0;    // a run is followed by another only while next_run stays before it
  int64_t interval = 0;    // ns, never negative
  std::optional<int64_t> last_run;  // when the last run ended
  int64_t next_run = 0;    // due once the clock reaches it
  bool is_active = true;
  std::string description;
};

// The current time in ns since 1970-01-01 UTC.
int64_t now_ns();

// Advances a job after a run: next_run moves on by one interval from the
// scheduled time while that stays before end_time; otherwise the job is
// deactivated and next_run kept.
void advance_job(Job& job);

}  // namespace brumo
