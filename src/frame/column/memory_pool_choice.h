#pragma once

namespace brumo::frame {

// Fixes Arrow's choice of default memory pool for the life of the process,
// so that engine threads still at work while the process exits can keep
// allocating (see the source). Call before any thread uses Arrow.
void pin_default_memory_pool();

}  // namespace brumo::frame
