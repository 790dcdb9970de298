/*
 * Writes one line to stderr, flushed because abort need not flush streams, then ends the process.
 */
#include "base/debug_check.h"

#include <cstdio>
#include <cstdlib>

namespace brumo {

void dcheck_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace brumo
