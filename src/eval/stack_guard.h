// Native stack headroom of the evaluating thread. The evaluator recurses
// once per nested node and call; before going deeper it checks that enough
// stack is left, so a deeply nested program fails with an error instead of
// overflowing the thread's stack.
#pragma once

#include <cstddef>

namespace brumo {

// Bytes kept free below every evaluation step: room for the engine's
// kernels (Arrow calls, printing) that run at the deepest point.
inline constexpr size_t kStackReserve = 256 * 1024;

// Bytes of stack left to the calling thread (SIZE_MAX when unknown).
size_t stack_remaining();

// Whether the calling thread has less than kStackReserve bytes left.
bool stack_nearly_exhausted();

}  // namespace brumo
