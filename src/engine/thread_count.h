// A count of running threads that someone may have to wait for: the
// threads an engine starts for its network work (accepting, serving a
// connection, reading a subscription, writing a subscriber's queue,
// running a request under a timeout), so that stopping the engine returns
// only once none of them touches it any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace brumo {

class ThreadCount : public std::enable_shared_from_this<ThreadCount> {
 public:
  // A thread counted here is counted in the parent too.
  explicit ThreadCount(std::shared_ptr<ThreadCount> parent = nullptr);
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

  // Starts a detached thread with an engine stack (spawn_engine_thread),
  // counted from now until work has returned and what it captured has been
  // released. False, with nothing counted, when the thread cannot start.
  bool spawn(std::function<void()> work);

  // Waits until no counted thread runs, leaving out the calling thread when
  // it is one of them (a thread that stops its own engine). False when some
  // still ran after `limit`. In a process forked from the one that started
  // them, none of them runs: true at once.
  bool wait_idle(std::chrono::milliseconds limit);

  size_t running() const;

 private:
  void enter();
  void leave();
  // Whether the calling thread was started by this count or by a child.
  bool counts_caller() const;

  std::shared_ptr<ThreadCount> parent_;
  const int pid_;
  mutable std::mutex lock_;
  std::condition_variable idle_;
  size_t running_ = 0;
};

}  // namespace brumo
