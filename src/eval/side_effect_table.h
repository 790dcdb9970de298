// SIDE_EFFECT_FN: the built-ins that reach the engine state or the
// caller's frame, built once on first use and copied into every engine.
#pragma once

#include "engine/host_core.h"

namespace brumo {

const FnTable& side_effect_fn_table();

}  // namespace brumo
