// The byte stream of a handle: the wire layer's read and write plus a text
// write and a flush. TCP sockets and log files implement it.
#pragma once

#include <chrono>
#include <string_view>

#include "wire/byte_stream.h"

namespace brumo {

class IpcStream : public wire::WireWriter, public wire::WireReader {
 public:
  virtual Status write_fmt(std::string_view text) = 0;
  // Pushes buffered bytes to the device; nothing to do for a socket.
  virtual Status flush() = 0;
  // How long a read waiting for bytes polls before the thread sleeps (zero:
  // sleeps at once). Worth it only when bytes are due within microseconds:
  // waking a sleeping thread costs tens to hundreds of them. Files read
  // without waiting and ignore it.
  virtual void poll_before_sleeping(std::chrono::microseconds) {}
};

// Polling reads for the life of the scope, on a stream its owner holds.
class PollingReads {
 public:
  PollingReads(IpcStream& stream, std::chrono::microseconds limit) : stream_(stream) {
    stream_.poll_before_sleeping(limit);
  }
  ~PollingReads() { stream_.poll_before_sleeping(std::chrono::microseconds(0)); }
  PollingReads(const PollingReads&) = delete;
  PollingReads& operator=(const PollingReads&) = delete;

 private:
  IpcStream& stream_;
};

}  // namespace brumo
