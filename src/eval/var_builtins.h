// Built-ins over the engine's variables, tick counters and partitioned
// tables; each checks its arguments and calls one engine operation.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

#define BRUMO_SIDE_EFFECT(name) \
  Result<OmbraObj> name(const std::shared_ptr<HostCore>& core, Stack& stack, Args args)

BRUMO_SIDE_EFFECT(set_builtin);
BRUMO_SIDE_EFFECT(get_builtin);
BRUMO_SIDE_EFFECT(del_builtin);
BRUMO_SIDE_EFFECT(tables_builtin);
BRUMO_SIDE_EFFECT(list_builtin);
BRUMO_SIDE_EFFECT(drain_builtin);
BRUMO_SIDE_EFFECT(tick_builtin);
BRUMO_SIDE_EFFECT(tock_builtin);
BRUMO_SIDE_EFFECT(load_builtin);
BRUMO_SIDE_EFFECT(par_builtin);

#undef BRUMO_SIDE_EFFECT

}  // namespace brumo
