// Data-parallel loops for the frame layer. The threads belong to the
// engine's worker pool, a layer above this one, which hands its runner in
// when it starts; until then (and in code that runs without an engine) the
// loops run on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace brumo::frame {

// Runs task(i) for every i in [0, n); a task returns false to skip the
// items not yet started. Returns when every started task has finished.
// A task may allocate: std::bad_alloc in a task reaches the caller.
using ParallelRunner = void (*)(size_t n, const std::function<bool(size_t)>& task);

void set_parallel_runner(ParallelRunner runner, size_t width);

void parallel_for(size_t n, const std::function<bool(size_t)>& task);

// Threads that parallel_for may use at once (1 without a runner).
size_t parallel_width();

// Runs body(begin, end) over [0, n) in pieces of at least `grain` items,
// about a few per thread, in parallel when there is more than one piece.
void parallel_ranges(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body);

}  // namespace brumo::frame
