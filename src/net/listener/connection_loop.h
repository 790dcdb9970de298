// The request loop of one inbound connection: read a framed message,
// decode it, evaluate it through the hooks under the evaluation timeout,
// answer synchronous requests, then run the closing steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "value/stack.h"

namespace brumo {

class HostCore;
class TcpStream;
class PeerProtocol;
struct Handle;
class LoopEnd;

struct Connection {
  std::unique_ptr<TcpStream> stream;  // the accepted socket
  std::string peer;                    // "address:port"
  std::string user;
  std::shared_ptr<HostCore> core;
  int64_t handle = 0;
  IpcType ipc_type = IpcType::Q;
  // Known for connections this engine opened; inbound peers are judged by
  // their address.
  std::optional<bool> is_local;
  // The handle's entry when the connection began: its end touches that
  // entry only, never another handle given the same number since.
  std::weak_ptr<Handle> entry;
  // Told when the loop starts and ends (a subscription's reader).
  std::shared_ptr<LoopEnd> loop_end;
};

// Serves the connection to its end and runs the closing steps.
void serve_connection(Connection& conn, const PeerProtocol& protocol);

}  // namespace brumo
