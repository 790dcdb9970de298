/*
 * Tracks detached threads along a chain of parent counts. spawn() counts the thread before
 * starting it; the thread records its count in t_started_by, runs and releases the work, then
 * uncounts itself, which wakes wait_idle().
 */
#include "engine/thread_count.h"

#include <unistd.h>

#include "engine/engine_thread.h"

namespace brumo {
namespace {

// The count that started the calling thread; null on other threads.
thread_local const ThreadCount* t_started_by = nullptr;

}  // namespace

ThreadCount::ThreadCount(std::shared_ptr<ThreadCount> parent) : parent_(std::move(parent)), pid_(::getpid()) {}

void ThreadCount::enter() {
  for (ThreadCount* count = this; count != nullptr; count = count->parent_.get()) {
    std::lock_guard guard(count->lock_);
    ++count->running_;
  }
}

void ThreadCount::leave() {
  for (ThreadCount* count = this; count != nullptr; count = count->parent_.get()) {
    std::lock_guard guard(count->lock_);
    // Wakes waiters at 1 as well as 0, because a waiter that is itself counted waits for 1.
    if (--count->running_ <= 1) count->idle_.notify_all();
  }
}

bool ThreadCount::spawn(std::function<void()> work) {
  enter();
  // This share keeps the count, and through parent_ its ancestors, alive until the detached thread
  // has left.
  auto self = shared_from_this();
  const bool started = spawn_engine_thread([self, work = std::move(work)]() mutable {
    t_started_by = self.get();
    work();
    // What the work holds (an engine, streams, sockets) goes before the
    // thread stops being counted.
    work = nullptr;
    t_started_by = nullptr;
    self->leave();
  });
  if (!started) leave();
  return started;
}

bool ThreadCount::counts_caller() const {
  for (const ThreadCount* count = t_started_by; count != nullptr; count = count->parent_.get())
    if (count == this) return true;
  return false;
}

bool ThreadCount::wait_idle(std::chrono::milliseconds limit) {
  // A fork copies only the calling thread, so the copied running_ would never fall. Tested before
  // locking, since lock_ may have been copied while held.
  if (::getpid() != pid_) return true;
  const size_t own = counts_caller() ? 1 : 0;
  std::unique_lock guard(lock_);
  return idle_.wait_for(guard, limit, [&] { return running_ <= own; });
}

size_t ThreadCount::running() const {
  std::lock_guard guard(lock_);
  return running_;
}

}  // namespace brumo
