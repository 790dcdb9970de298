// parallel_for for tasks that allocate: a task that runs out of memory
// stops the items not yet started, and once every started one has finished
// the caller's thread raises the same std::bad_alloc, as the work would
// have on one thread (collect turns it into an error). Nothing unwinds
// through the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>

#include "frame/parallel.h"

namespace brumo::frame {

inline void parallel_tasks(size_t n, const std::function<bool(size_t)>& task) {
  std::atomic<bool> out_of_memory{false};
  parallel_for(n, [&](size_t i) {
    try {
      return task(i);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
      return false;
    }
  });
  if (out_of_memory.load()) throw std::bad_alloc();
}

}  // namespace brumo::frame
