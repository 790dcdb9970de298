// Whether a shared pointer is the only owner of what it points to, in the
// sense a change in place needs: what other owners' threads did with it
// before letting go happens before what the caller does next. Their
// letting go is a release (the count's decrement); the count is read
// relaxed, and an acquire fence completes the pairing. ThreadSanitizer
// does not see fences: in its builds an acquiring read-modify-write of the
// same count (a copy made and dropped) shows it the same order.
#pragma once

#include <atomic>
#include <memory>

namespace brumo {

template <class T>
[[gnu::always_inline]] inline bool sole_owner(const std::shared_ptr<T>& p) {
  if (p.use_count() != 1) return false;
#if defined(__SANITIZE_THREAD__)
  { std::shared_ptr<T> probe = p; }
#else
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  return true;
}

}  // namespace brumo
