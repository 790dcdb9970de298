#include "net/handles/pool_runner.h"

#include "eval/worker_pool.h"

namespace brumo {

const wire::ParallelRunner& pool_runner() {
  // Never destroyed: connection threads may still decode while the process exits.
  static const wire::ParallelRunner* runner = new wire::ParallelRunner([](size_t n, const std::function<void(size_t)>& task) {
    run_parallel(n, [&](size_t i) {
      task(i);
      return true;
    });
  });
  return *runner;
}

}  // namespace brumo
