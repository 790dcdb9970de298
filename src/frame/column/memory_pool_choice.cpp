#include "frame/column/memory_pool_choice.h"

#include <arrow/memory_pool.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace brumo::frame {

// Arrow finds its default pool, on every call, in a table of the pools it
// was built with, unless the environment names one: then the choice is
// read once and kept as plain data. That table is freed while the process
// exits, and a detached engine thread (a connection, the worker pool)
// that allocates after that point stops the process with "cannot create
// default memory pool". Naming the pool Arrow would choose anyway, for
// the moment of the first lookup, makes the choice plain data; the
// environment is then put back as it was, so child processes see no
// difference.
void pin_default_memory_pool() {
  static const bool pinned = [] {
    const char* const name = "ARROW_DEFAULT_MEMORY_POOL";
    if (std::getenv(name) != nullptr) {
      arrow::default_memory_pool();
      return true;
    }
    const std::vector<std::string> backends = arrow::SupportedMemoryBackendNames();
    if (backends.empty() || setenv(name, backends.front().c_str(), 0) != 0) return false;
    arrow::default_memory_pool();
    unsetenv(name);
    return true;
  }();
  (void)pinned;
}

}  // namespace brumo::frame
