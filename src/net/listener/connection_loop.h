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
};

// Serves the connection to its end and runs the closing steps.
void serve_connection(Connection& conn, const PeerProtocol& protocol);

}  // namespace brumo
