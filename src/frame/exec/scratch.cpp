/*
 * Backs scratch vectors with Arrow's default memory pool.
 */
#include "frame/exec/scratch.h"

#include <arrow/memory_pool.h>

namespace brumo::frame {

void* scratch_allocate(size_t bytes) {
  // The pool takes a signed size, so a larger count would turn negative in the cast below.
  if (bytes > static_cast<size_t>(INT64_MAX)) throw std::bad_alloc();
  uint8_t* out = nullptr;
  if (!arrow::default_memory_pool()->Allocate(static_cast<int64_t>(bytes), &out).ok()) throw std::bad_alloc();
  return out;
}

void scratch_free(void* at, size_t bytes) noexcept {
  arrow::default_memory_pool()->Free(static_cast<uint8_t*>(at), static_cast<int64_t>(bytes));
}

}  // namespace brumo::frame
