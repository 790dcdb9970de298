/*
 * Trims Arrow's default pool, then the C heap, keeping no padding.
 */
#include "frame/column/memory_release.h"

#include <arrow/memory_pool.h>
#include <malloc.h>

namespace brumo::frame {

void release_unused_memory() {
  arrow::default_memory_pool()->ReleaseUnused();
  ::malloc_trim(0);
}

}  // namespace brumo::frame
