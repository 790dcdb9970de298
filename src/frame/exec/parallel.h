// Work of the frame layer spread over the engine's worker pool. The pool
// lives in a higher layer, which installs its runner at start; until then
// (or with one item) everything runs on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace brumo::frame {

using ParallelRunner = void (*)(size_t n, const std::function<bool(size_t)>& task);
using ParallelWidth = size_t (*)();

void set_parallel_runner(ParallelRunner runner, ParallelWidth width);

// task(i) for every i in [0, n); returns when all have finished. A task
// returns false to skip the items not yet started.
void parallel_for(size_t n, const std::function<bool(size_t)>& task);

// How many threads parallel_for may use at once (1 without a pool).
size_t parallel_width();

// Rows per morsel: pieces large enough that a task's start is noise, small
// enough to spread a table over every thread.
inline constexpr int64_t kMorselRows = 1 << 16;

}  // namespace brumo::frame
