// Cancellation of a running evaluation. Whoever runs an evaluation that may
// be given up (a request past its timeout) installs a flag for the thread;
// the evaluator looks at it at every loop pass, function call and top-level
// statement (and sleeps wake to look at it) and stops with an error once it
// is set, releasing what the evaluation held.
#pragma once

#include <atomic>

#include "base/brumo_err.h"

namespace brumo {

using CancelFlag = std::atomic<bool>;

// The flag of the evaluation running on this thread; null when nothing can
// cancel it. Read it once per evaluator, not at every check.
const CancelFlag* current_cancel_flag();

// Installs a flag for this thread for the scope's lifetime.
class CancelScope {
 public:
  explicit CancelScope(const CancelFlag* flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelFlag* outer_;
};

inline bool cancel_requested(const CancelFlag* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

BrumoErr cancelled_err();

}  // namespace brumo
