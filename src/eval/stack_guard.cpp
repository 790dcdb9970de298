#include "eval/stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace brumo {
namespace {

// The lowest usable address of this thread's stack (stacks grow down),
// read once per thread; 0 when it cannot be known.
uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* addr = nullptr;
    size_t size = 0;
    uintptr_t low = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
    size_t guard = 0;
    if (pthread_attr_getguardsize(&attr, &guard) == 0) low += guard;
    pthread_attr_destroy(&attr);
    return low;
  }();
  return floor;
}

}  // namespace

size_t stack_remaining() {
  const uintptr_t floor = stack_floor();
  if (floor == 0) return SIZE_MAX;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < floor ? 0 : here - floor;
}

bool stack_nearly_exhausted() { return stack_low(stack_floor()); }

uintptr_t thread_stack_floor() { return stack_floor(); }

}  // namespace brumo
