// The tick-log writer: log, publish and count one table update in one
// order for all callers.
#pragma once

#include <memory>
#include <mutex>

#include "engine/host_core.h"
#include "eval/handle_builtins.h"

namespace brumo {

// A copy of df whose last column, named `name` (replacing a column of that
// name), holds base, base + 1, ... one per row.
Result<frame::DataFrame> lpt_stamp(const frame::DataFrame& df, const std::string& name, int64_t base);

// Holds the engine's tick-log lock for one lpt or rotation. The lock is not
// recursive: code run inside (a published update's handler, say) that
// tries to take it again on the same thread gets an error, not a deadlock.
class TickLogLock {
 public:
  explicit TickLogLock(std::mutex& lock);
  ~TickLogLock();
  TickLogLock(const TickLogLock&) = delete;
  TickLogLock& operator=(const TickLogLock&) = delete;
  // False when this thread already held the lock; nothing was taken.
  bool held() const { return held_; }

 private:
  std::mutex& lock_;
  bool held_ = false;
};


}  // namespace brumo
