// Scratch vectors of the execution steps: numbers that a step fills in
// parallel right after making room for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace brumo::frame {

// Memory for scratch vectors from Arrow's memory pool, which keeps freed
// pages for the next request instead of handing them back to the system
// (a join's row vectors are tens of megabytes, and fresh pages cost a
// fault each). Throws std::bad_alloc when the pool has none.
void* scratch_allocate(size_t bytes);
void scratch_free(void* at, size_t bytes) noexcept;

// An allocator from that pool whose resize leaves new numbers unset: row
// vectors that are filled in parallel right after are not first zeroed on
// one thread.
template <typename T>
struct UnsetAllocator {
  using value_type = T;
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(scratch_allocate(n * sizeof(T)));
  }
  void deallocate(T* at, size_t n) noexcept { scratch_free(at, n * sizeof(T)); }
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const UnsetAllocator&, const UnsetAllocator&) { return true; }
};
template <typename T>
using ScratchVector = std::vector<T, UnsetAllocator<T>>;

}  // namespace brumo::frame
