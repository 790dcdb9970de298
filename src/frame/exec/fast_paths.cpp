/*
 * Holds one process-wide switch, on at start, as a relaxed atomic that orders no other memory.
 */
#include "frame/exec/fast_paths.h"

#include <atomic>

namespace brumo::frame {
namespace {

std::atomic<bool> g_on{true};

}  // namespace

bool fast_paths_on() { return g_on.load(std::memory_order_relaxed); }
void set_fast_paths_on(bool on) { g_on.store(on, std::memory_order_relaxed); }

}  // namespace brumo::frame
