#include "eval/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/usable_cpus.h"
#include "engine/engine_thread.h"
#include "eval/cancel_flag.h"
#include "frame/column/parallel.h"

namespace brumo {
namespace {

// As many workers as the process may use CPUs (its affinity, its control
// group's quota), not as the machine has.
size_t planned_size() { return std::clamp<size_t>(usable_cpus(), 2, 64); }

struct Batch {
  Batch(size_t count, const std::function<bool(size_t)>* fn) : n(count), task(fn), cancel(current_cancel_flag()) {}
  const size_t n;
  // Owned by the caller, who stays until every claimed item is done; items
  // claimed past n never touch it.
  const std::function<bool(size_t)>* task;
  // The submitter's cancellation, seen by its items on every thread; it
  // outlives the batch as the submitter does.
  const CancelFlag* cancel;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::condition_variable finished;

  bool exhausted() const { return next.load() >= n; }

  // Claims and runs one item; false when none was left to claim.
  bool run_one() {
    const size_t i = next.fetch_add(1);
    if (i >= n) return false;
    if (!cancelled.load()) {
      CancelScope scope(cancel);
      if (!(*task)(i)) cancelled.store(true);
    }
    if (done.fetch_add(1) + 1 == n) {
      std::lock_guard guard(lock);
      finished.notify_all();
    }
    return true;
  }
};

class Pool {
 public:
  Pool() {
    const size_t want = planned_size();
    for (size_t k = 0; k < want; ++k)
      if (spawn_engine_thread([this] { work(); })) ++size_;
  }

  size_t size() const { return size_; }

  // Wakes no more workers than the batch has items for besides the
  // caller's: waking the whole pool for two items costs more than they do.
  void submit(const std::shared_ptr<Batch>& batch) {
    {
      std::lock_guard guard(lock_);
      queue_.push_back(batch);
    }
    if (batch->n - 1 >= size_) {
      wake_.notify_all();
      return;
    }
    for (size_t k = 1; k < batch->n; ++k) wake_.notify_one();
  }

 private:
  // Workers live as long as the process.
  [[noreturn]] void work() {
    while (true) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return !queue_.empty(); });
        batch = queue_.front();
        if (batch->exhausted()) {
          queue_.pop_front();
          continue;
        }
      }
      while (batch->run_one()) {
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  size_t size_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: its threads outlive static teardown
  return *p;
}

// The frame layer's loops run on this pool (whose threads start on first use).
const bool g_frame_runner_set = [] {
  frame::set_parallel_runner(&run_parallel, planned_size() + 1);
  return true;
}();

}  // namespace

size_t worker_pool_size() { return pool().size(); }

void run_parallel(size_t n, const std::function<bool(size_t)>& task) {
  if (n == 0) return;
  auto batch = std::make_shared<Batch>(n, &task);
  if (n > 1) pool().submit(batch);
  while (batch->run_one()) {
  }
  std::unique_lock guard(batch->lock);
  batch->finished.wait(guard, [&] { return batch->done.load() == n; });
}

}  // namespace brumo
