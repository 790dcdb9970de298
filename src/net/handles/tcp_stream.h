// A connected TCP socket as a handle stream. The stream owns its descriptor
// and closes it when destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/os_error_text.h"
#include "net/handles/ipc_stream.h"

namespace brumo {

class TcpStream : public IpcStream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Status write_all(std::span<const uint8_t> bytes) override;
  Status write_all_pieces(std::span<const std::span<const uint8_t>> pieces) override;
  Status read_exact(std::span<uint8_t> out) override;
  Status write_fmt(std::string_view text) override;
  Status flush() override { return {}; }
  void poll_before_sleeping(std::chrono::microseconds limit) override { poll_us_.store(limit.count(), std::memory_order_relaxed); }

  int fd() const { return fd_; }
  // Whether the last failed read failed because the peer closed the stream.
  bool ended() const { return ended_; }

 private:
  // One receive: polled without waiting for up to poll_us_, then waited for.
  ssize_t receive(uint8_t* into, size_t size);
  // Into the empty buffer: receives until `want` bytes (fewer than the
  // buffer holds) are in, taking whatever else has arrived too; -1 (errno
  // set) or 0 (the peer closed) on failure.
  ssize_t fill_buffer(size_t want);

  int fd_;
  // Bytes received past the last read: messages shorter than the buffer,
  // and the heads of those after them, are read with one receive rather
  // than one per field. Reads longer than the buffer go straight to their
  // destination.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_from_ = 0;
  size_t buffered_to_ = 0;
  bool ended_ = false;
  std::atomic<int64_t> poll_us_{0};
};

// Shuts a socket down in both directions, ignoring errors.
void shutdown_socket(int fd);

// A duplicate of a socket that child processes do not inherit; -1 on failure.
int duplicate_socket(int fd);

// Writes to the socket that cannot go on for this long fail instead of
// waiting for the peer to read.
void set_send_timeout(int fd, int seconds);

}  // namespace brumo
