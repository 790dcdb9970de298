// Stacks for evaluation. The evaluator recurses on the native stack; a
// thread that runs engine code gets a stack large enough for the deepest
// program the evaluator admits, so deep programs end in an error rather
// than in a crash of the host process.
#pragma once

#include <cstddef>
#include <functional>

namespace brumo {

// The stack size of threads that evaluate code.
inline constexpr size_t kEngineStackSize = 16 * 1024 * 1024;

// Runs `work` on the calling thread when it has at least a quarter of
// kEngineStackSize left, else on a helper thread with a full engine stack,
// waiting for it to finish.
void run_on_engine_stack(const std::function<void()>& work);

// Starts a detached thread with an engine stack. False when the thread
// cannot be created.
bool spawn_engine_thread(std::function<void()> work);

}  // namespace brumo
