// The Arrow compute kernels live in their own library and register once
// per process; every kernel use in the frame layer goes through here first.
#pragma once

#include "base/result.h"

namespace brumo::frame {

// Registers the compute kernels on first call (thread-safe); later calls
// return the first outcome.
Status ensure_compute();

}  // namespace brumo::frame
