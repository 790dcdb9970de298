// The evaluator's own pool of worker threads for data-parallel built-ins.
// A caller never just waits: it runs items of its own batch alongside the
// workers, and waits only for items that other threads are already running.
// So a task that itself runs a batch (a nested `parallel`) always makes
// progress, even when every worker is busy.
#pragma once

#include <cstddef>
#include <functional>

namespace brumo {

// Runs task(i) for every i in [0, n) and returns once every started task has
// finished. A task returns false to cancel: items not yet started are then
// skipped. Tasks run on the calling thread and on pool workers, which have
// engine-sized stacks.
void run_parallel(size_t n, const std::function<bool(size_t)>& task);

// The number of pool workers (started on first use).
size_t worker_pool_size();

}  // namespace brumo
