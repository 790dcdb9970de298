// A reader-writer lock in one atomic word, for tables read and written
// many times per evaluation: an uncontended lock or unlock is one atomic
// operation inline, where std::shared_mutex goes through the pthread
// rwlock's bookkeeping. Waiters sleep on the word (futex) rather than spin.
// Like the pthread default, waiting readers are not held back by a waiting
// writer. Meets SharedMutex for std::shared_lock and std::unique_lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace brumo {

class LightSharedMutex {
 public:
  LightSharedMutex() = default;
  LightSharedMutex(const LightSharedMutex&) = delete;
  LightSharedMutex& operator=(const LightSharedMutex&) = delete;

  void lock() {
    uint32_t state = 0;
    while (!state_.compare_exchange_weak(state, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
      if (state != 0) {
        state_.wait(state, std::memory_order_relaxed);
        state = 0;
      }
    }
  }
  bool try_lock() {
    uint32_t state = 0;
    return state_.compare_exchange_strong(state, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
  }

  void lock_shared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while (true) {
      if (state & kWriter) {
        state_.wait(state, std::memory_order_relaxed);
        state = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        return;
      }
    }
  }
  bool try_lock_shared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while (!(state & kWriter))
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  void unlock_shared() {
    // Only a writer ever waits while readers hold the lock; the last reader
    // out wakes it.
    if (state_.fetch_sub(1, std::memory_order_release) == 1) state_.notify_all();
  }

 private:
  // The writer bit, or the count of readers in the low bits.
  static constexpr uint32_t kWriter = 1u << 31;
  std::atomic<uint32_t> state_{0};
};

}  // namespace brumo
