// The evaluator's worker pool as the runner the q decoder takes for the
// columns of large tables.
#pragma once

#include "wire/q_decoder.h"

namespace brumo {

const wire::ParallelRunner& pool_runner();

}  // namespace brumo
