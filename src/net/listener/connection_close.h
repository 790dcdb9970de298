// The closing steps of an inbound connection or a subscription: the
// conn-close hook, the handle marked disconnected (and what served the
// connection let go), and its on-disconnect callback, retried with growing
// pauses until it succeeds or the engine stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brumo {

class HostCore;
struct Handle;

// entry: the handle's entry when the connection began (see Connection).
void on_connection_closed(const std::shared_ptr<HostCore>& core, const std::string& user, int64_t handle,
                          const std::weak_ptr<Handle>& entry);

// The pause in seconds before retry number `retry` (1, 2, ...) of a failed
// on-disconnect callback: 2, 4, ... 64, then 64 for good.
int64_t callback_retry_pause(int64_t retry);

}  // namespace brumo
