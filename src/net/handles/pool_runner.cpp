#include "net/handles/pool_runner.h"

#include "eval/worker_pool.h"

namespace brumo {

const wire::ParallelRunner& pool_runner() {
  static const wire::ParallelRunner runner = [](size_t n, const std::function<void(size_t)>& task) {
    run_parallel(n, [&](size_t i) {
      task(i);
      return true;
    });
  };
  return runner;
}

}  // namespace brumo
