// The iteration built-ins: each, over, scan, parallel and timeit. They
// call back into the evaluator, so they receive the engine and the frame.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

#define BRUMO_ITER_BUILTIN(name) \
  Result<OmbraObj> name(const std::shared_ptr<HostCore>& core, Stack& stack, Args args)

BRUMO_ITER_BUILTIN(each_builtin);
BRUMO_ITER_BUILTIN(over_builtin);
BRUMO_ITER_BUILTIN(scan_builtin);
BRUMO_ITER_BUILTIN(parallel_builtin);
BRUMO_ITER_BUILTIN(timeit_builtin);

#undef BRUMO_ITER_BUILTIN

}  // namespace brumo
