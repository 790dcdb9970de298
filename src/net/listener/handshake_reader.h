// Collects the bytes of one client's handshake as they arrive, without
// ever waiting: the listener's poller calls it whenever the socket is
// readable, for any number of connections at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brumo {

// How long a client may take to send its whole handshake. Process-wide;
// settable so that tests need not wait the full default.
std::chrono::milliseconds handshake_timeout();
void set_handshake_timeout(std::chrono::milliseconds timeout);

class HandshakeReader {
 public:
  enum class Progress {
    More,      // nothing final yet: wait for the socket again
    Complete,  // bytes() holds the handshake (possibly cut short by the client)
    Failed,    // the read failed before any byte came; failure() says why
  };

  // Takes what the socket holds, up to and including the handshake's
  // terminating zero byte and never past it, so a first message sent at
  // once stays in the socket for the connection's own loop.
  Progress read_available(int fd);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::string& failure() const { return failure_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string failure_;
};

}  // namespace brumo
