/*
 * Keeps the installed pool functions in two atomics and falls back to a plain loop on the calling
 * thread when there is no runner.
 */
#include "frame/exec/parallel.h"

#include <atomic>

namespace brumo::frame {
namespace {

std::atomic<ParallelRunner> g_runner{nullptr};
std::atomic<ParallelWidth> g_width{nullptr};

}  // namespace

void set_parallel_runner(ParallelRunner runner, ParallelWidth width) {
  // The width goes first, so a thread that sees the new runner also sees its width.
  g_width.store(width);
  g_runner.store(runner);
}

void parallel_for(size_t n, const std::function<bool(size_t)>& task) {
  ParallelRunner runner = g_runner.load();
  if (runner == nullptr || n <= 1) {
    for (size_t i = 0; i < n; ++i)
      if (!task(i)) return;
    return;
  }
  runner(n, task);
}

size_t parallel_width() {
  ParallelWidth width = g_width.load();
  return width == nullptr ? 1 : width() + 1;
}

}  // namespace brumo::frame
