#include "net/listener/handshake_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "net/handles/tcp_stream.h"
#include "net/listener/handshake.h"

namespace brumo {
namespace {

std::atomic<int64_t> g_handshake_timeout_ms{10000};

}  // namespace

std::chrono::milliseconds handshake_timeout() { return std::chrono::milliseconds(g_handshake_timeout_ms.load()); }

void set_handshake_timeout(std::chrono::milliseconds timeout) {
  g_handshake_timeout_ms.store(std::max<int64_t>(1, timeout.count()));
}

HandshakeReader::Progress HandshakeReader::read_available(int fd) {
  uint8_t chunk[kMaxHandshakeBytes];
  for (;;) {
    const size_t room = kMaxHandshakeBytes - bytes_.size();
    // Looked at first, taken after: only the bytes up to the terminator
    // leave the socket.
    const ssize_t seen = ::recv(fd, chunk, room, MSG_PEEK | MSG_DONTWAIT);
    if (seen < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return Progress::More;
      failure_ = os_error_text(error);
      return bytes_.empty() ? Progress::Failed : Progress::Complete;
    }
    if (seen == 0) return Progress::Complete;  // the client closed: judge what came
    size_t take = static_cast<size_t>(seen);
    bool terminated = false;
    for (size_t i = 0; i < take; ++i) {
      // The zero after at least one other byte ends the handshake; a zero
      // that comes first and alone is a handshake too short to hold a
      // version byte, refused at once rather than at the deadline.
      if (chunk[i] == 0 && bytes_.size() + i >= 1) {
        take = i + 1;
        terminated = true;
        break;
      }
    }
    ssize_t taken;
    do {
      taken = ::recv(fd, chunk, take, MSG_DONTWAIT);
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) {
      failure_ = os_error_text(errno);
      return bytes_.empty() ? Progress::Failed : Progress::Complete;
    }
    bytes_.insert(bytes_.end(), chunk, chunk + taken);
    if ((terminated && static_cast<size_t>(taken) == take) || bytes_.size() >= kMaxHandshakeBytes)
      return Progress::Complete;
    if (bytes_.size() == 1 && bytes_[0] == 0 && seen == 1) return Progress::Complete;
    return Progress::More;  // everything the socket held is taken
  }
}

}  // namespace brumo
