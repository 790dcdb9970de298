/*
 * Moves bytes over a connected socket with raw system calls, turning short transfers into whole
 * ones. Writes loop until the kernel has taken all the bytes, whereas reads first use up what an
 * earlier receive left in the buffer, then refill it or, for long remainders, receive straight
 * into the destination. Both read paths go through one receive that may spin for a while before it
 * sleeps. Apart from the atomic polling time, the stream's state has no lock, so two threads must
 * not read from one stream at once.
 */
#include "net/handles/tcp_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/brumo_err.h"

namespace brumo {

void shutdown_socket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int duplicate_socket(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

Status TcpStream::write_all(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // No SIGPIPE: a peer that went away is an error value, not a signal.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return BrumoErr::Err(os_error_text(errno));
    }
    if (n == 0) return BrumoErr::Err("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

namespace {

constexpr size_t kMaxVectors = 64;

// The first pieces (at most kMaxVectors, empty ones left out) as vectors,
// the first of them from byte `skip` on.
size_t to_vectors(std::span<const std::span<const uint8_t>> pieces, size_t skip, iovec* vectors) {
  size_t count = 0;
  for (size_t k = 0; k < pieces.size() && count < kMaxVectors; ++k) {
    const size_t from = k == 0 ? skip : 0;
    if (pieces[k].size() == from) continue;
    vectors[count++] = iovec{const_cast<uint8_t*>(pieces[k].data()) + from, pieces[k].size() - from};
  }
  return count;
}

}  // namespace

// Gathers up to 64 pieces per call and resumes wherever the kernel stopped. With pieces of 10, 0
// and 20 bytes and 15 sent, the inner loop takes off 10, steps over the empty piece and leaves
// next = 2 and sent_of = 5.
Status TcpStream::write_all_pieces(std::span<const std::span<const uint8_t>> pieces) {
  iovec vectors[kMaxVectors];
  size_t next = 0;      // the first piece not yet fully sent
  size_t sent_of = 0;   // bytes of it already sent
  while (next < pieces.size()) {
    const size_t count = to_vectors(pieces.subspan(next), sent_of, vectors);
    // Only empty pieces are left; a sendmsg of nothing could return 0 and look like a failure.
    if (count == 0) break;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    // No SIGPIPE: a peer that went away is an error value, not a signal.
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return BrumoErr::Err(os_error_text(errno));
    }
    if (n == 0) return BrumoErr::Err("failed to write whole buffer");
    auto done = static_cast<size_t>(n);
    while (next < pieces.size() && done >= pieces[next].size() - sent_of) {
      done -= pieces[next].size() - sent_of;
      ++next;
      sent_of = 0;
    }
    sent_of += done;
  }
  return {};
}

ssize_t TcpStream::receive(uint8_t* into, size_t size) {
  const int64_t poll_us = poll_us_.load(std::memory_order_relaxed);
  if (poll_us > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(poll_us);
    while (true) {
      const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
      // An interrupted call comes back as -1 too; the callers retry it, which starts the polling
      // time afresh.
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
      if (std::chrono::steady_clock::now() >= until) break;
    }
  }
  return ::recv(fd_, into, size, 0);
}

namespace {

constexpr size_t kReadBuffer = 32768;

}  // namespace

ssize_t TcpStream::fill_buffer(size_t want) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBuffer);
  // Discards what the buffer held, so the caller must have copied it out already.
  buffered_from_ = buffered_to_ = 0;
  while (buffered_to_ < want) {
    const ssize_t n = receive(buffer_.get() + buffered_to_, kReadBuffer - buffered_to_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    buffered_to_ += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(buffered_to_);
}

Status TcpStream::read_exact(std::span<uint8_t> out) {
  size_t done = std::min(out.size(), buffered_to_ - buffered_from_);
  if (done > 0) {
    std::memcpy(out.data(), buffer_.get() + buffered_from_, done);
    buffered_from_ += done;
  }
  // With 30 bytes buffered and 100 wanted, 70 are missing: if the refill brings in 200, 70
  // complete this read and 130 wait for the next. A remainder of 32768 or more skips the buffer.
  if (done < out.size() && out.size() - done < kReadBuffer) {
    const ssize_t n = fill_buffer(out.size() - done);
    if (n > 0) {
      std::memcpy(out.data() + done, buffer_.get() + buffered_from_, out.size() - done);
      buffered_from_ += out.size() - done;
      return {};
    }
    if (n == 0) {
      ended_ = true;
      return BrumoErr::Err("failed to fill whole buffer");
    }
    return BrumoErr::Err(os_error_text(errno));
  }
  while (done < out.size()) {
    ssize_t n = receive(out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return BrumoErr::Err(os_error_text(errno));
    }
    if (n == 0) {
      ended_ = true;
      return BrumoErr::Err("failed to fill whole buffer");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status TcpStream::write_fmt(std::string_view text) {
  return write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Once the time is up, a blocked send fails with EAGAIN, which the write methods return as an
// error. Zero seconds means no limit.
void set_send_timeout(int fd, int seconds) {
  timeval limit{};
  limit.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace brumo
