// Native stack headroom of the evaluating thread. The evaluator recurses
// once per nested node and call; before going deeper it checks that enough
// stack is left, so a deeply nested program fails with an error instead of
// overflowing the thread's stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brumo {

// Bytes kept free below every evaluation step: room for the engine's
// kernels (Arrow calls, printing) that run at the deepest point.
inline constexpr size_t kStackReserve = 256 * 1024;

// Bytes of stack left to the calling thread (SIZE_MAX when unknown).
size_t stack_remaining();

// Whether the calling thread has less than kStackReserve bytes left.
bool stack_nearly_exhausted();

// The lowest usable stack address of the calling thread (0 when unknown),
// for loops that check often: read it once, then test with stack_low.
uintptr_t thread_stack_floor();

// stack_nearly_exhausted for a floor read earlier on this thread.
inline bool stack_low(uintptr_t floor) {
  if (floor == 0) return false;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < floor || here - floor < kStackReserve;
}

}  // namespace brumo
