// Built-ins over the engine's handle table; each converts its arguments and
// calls one engine operation.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

#define BRUMO_SIDE_EFFECT(name) \
  Result<OmbraObj> name(const std::shared_ptr<HostCore>& core, Stack& stack, Args args)

BRUMO_SIDE_EFFECT(handle_list_builtin);
BRUMO_SIDE_EFFECT(handle_close_builtin);
BRUMO_SIDE_EFFECT(handle_exists_builtin);
BRUMO_SIDE_EFFECT(handle_on_disconnected_builtin);
BRUMO_SIDE_EFFECT(handle_open_builtin);
BRUMO_SIDE_EFFECT(handle_connect_builtin);
BRUMO_SIDE_EFFECT(handle_fsync_builtin);
BRUMO_SIDE_EFFECT(handle_rotate_builtin);
// Bodies in net/logs/log_replay.cpp, net/logs/q_log_replay.cpp and net/broker/tick_log.cpp.
BRUMO_SIDE_EFFECT(replay_builtin);
BRUMO_SIDE_EFFECT(replay_q_builtin);
BRUMO_SIDE_EFFECT(sub_q_builtin);
BRUMO_SIDE_EFFECT(lpt_builtin);
BRUMO_SIDE_EFFECT(handle_reply_builtin);

#undef BRUMO_SIDE_EFFECT

}  // namespace brumo
