#include "frame/column/parallel.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace brumo::frame {
namespace {

std::atomic<ParallelRunner> g_runner{nullptr};
std::atomic<size_t> g_width{1};

}  // namespace

void set_parallel_runner(ParallelRunner runner, size_t width) {
  g_width.store(std::max<size_t>(width, 1));
  g_runner.store(runner);
}

void parallel_for(size_t n, const std::function<bool(size_t)>& task) {
  ParallelRunner runner = g_runner.load();
  if (runner == nullptr || n <= 1) {
    for (size_t i = 0; i < n; ++i)
      if (!task(i)) return;
    return;
  }
  // Nothing unwinds through the pool: a task that runs out of memory stops
  // the items not yet started, and once the started ones have finished the
  // caller raises the same error, as the work would have on one thread.
  std::atomic<bool> out_of_memory{false};
  runner(n, [&](size_t i) {
    try {
      return task(i);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
      return false;
    }
  });
  if (out_of_memory.load()) throw std::bad_alloc();
}

size_t parallel_width() { return g_runner.load() != nullptr ? g_width.load() : 1; }

void parallel_ranges(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (n == 0) return;
  // A few pieces per thread even out threads that start late.
  const size_t wanted = parallel_width() * 4;
  const size_t pieces = std::max<size_t>(1, std::min(wanted, n / std::max<size_t>(grain, 1)));
  const size_t step = (n + pieces - 1) / pieces;
  parallel_for(pieces, [&](size_t p) {
    const size_t begin = p * step;
    if (begin < n) body(begin, std::min(n, begin + step));
    return true;
  });
}

}  // namespace brumo::frame
