// The server side of the connection handshake: the client sends
// "user:password", a protocol version byte and a terminating byte; the
// password must equal the listener's token and, when a users list is
// given, the user must be on it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brumo {

struct HandshakeResult {
  std::string user = "anonymous";
  bool accepted = false;
  uint8_t version = 0;
};

// The longest handshake read.
inline constexpr size_t kMaxHandshakeBytes = 1024;

// Judges the bytes of a handshake; `peer` only fills log records.
HandshakeResult judge_handshake(std::span<const uint8_t> bytes, const std::vector<std::string>& users,
                                const std::string& token, const std::string& peer);

// The protocol byte the server answers with.
inline uint8_t handshake_answer(uint8_t version) { return version < 7 ? 6 : 9; }

}  // namespace brumo
