/*
 * Gathers the handshakes of many sockets on one epoll instance, so a slow client does not hold up
 * the others. add enters a socket in pending_ and deadlines_, wait feeds its reader as bytes
 * arrive, and take removes it from both and from epoll. The poller owns a socket from a successful
 * add until take hands it out. Those three records must agree, so removals while running go
 * through take.
 */
#include "net/listener/handshake_poller.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/handles/tcp_stream.h"

namespace brumo {

HandshakePoller::HandshakePoller() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  // A constructor has no status to return, so the error text is kept and watch_listener reports
  // the failure.
  if (epoll_fd_ < 0) failure_ = os_error_text(errno);
}

HandshakePoller::~HandshakePoller() {
  for (auto& [fd, pending] : pending_) {
    shutdown_socket(fd);
    ::close(fd);
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

size_t HandshakePoller::capacity() {
  constexpr size_t kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  // Half the descriptor limit, leaving the rest for other uses: 1024 gives 512, and 8192 or more
  // gives 4096.
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 2), 1, kMost);
}

bool HandshakePoller::watch_listener(int listen_fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_fd;
  if (epoll_fd_ < 0 || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd, &event) != 0) {
    // An error kept by the constructor is not overwritten, as errno may have changed since.
    if (failure_.empty()) failure_ = os_error_text(errno);
    return false;
  }
  listen_fd_ = listen_fd;
  return true;
}

bool HandshakePoller::add(int fd, std::string peer) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  // Nothing is recorded before this succeeds, so after false the socket still belongs to the
  // caller.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  auto deadline = deadlines_.emplace(Clock::now() + handshake_timeout(), fd);
  pending_.insert_or_assign(fd, Pending{std::move(peer), HandshakeReader(), deadline});
  return true;
}

// The socket must be pending, as its entry is used without a test. The deadline iterator stored
// there removes exactly its own entry, even when others share the same time.
HandshakePoller::Finished HandshakePoller::take(int fd, bool timed_out) {
  auto it = pending_.find(fd);
  // Off the poller before the socket is handed on: duplicates made later
  // would otherwise keep it registered under this number.
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  Finished done{fd, std::move(it->second.peer), std::move(it->second.reader), timed_out};
  deadlines_.erase(it->second.deadline);
  pending_.erase(it);
  return done;
}

bool HandshakePoller::drop_oldest() {
  if (deadlines_.empty()) return false;
  // The first entry has the earliest deadline.
  Finished oldest = take(deadlines_.begin()->second, false);
  shutdown_socket(oldest.fd);
  ::close(oldest.fd);
  return true;
}

HandshakePoller::Wakeup HandshakePoller::wait(std::chrono::milliseconds max_wait) {
  Wakeup wakeup;
  auto wait = max_wait;
  if (!deadlines_.empty()) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with waits of 0. The clamp turns
    // an overdue deadline into 0, as a negative timeout would make epoll_wait block without limit.
    const auto until_deadline =
        std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    wait = std::clamp(until_deadline, std::chrono::milliseconds(0), max_wait);
  }
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  // On failure n is -1, so the event loop is skipped but deadlines are still checked.
  const int n = ::epoll_wait(epoll_fd_, events, kBatch, static_cast<int>(wait.count()));
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == listen_fd_) {
      wakeup.listener_ready = true;
      continue;
    }
    auto it = pending_.find(fd);
    if (it == pending_.end()) continue;
    // Reading comes before the hang-up test, so bytes sent just before the peer closed still
    // count.
    if (it->second.reader.read_available(fd) != HandshakeReader::Progress::More) {
      wakeup.finished.push_back(take(fd, false));
    } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
      // Nothing more can come; what came is all there is.
      wakeup.finished.push_back(take(fd, false));
    }
  }
  const auto now = Clock::now();
  // Runs after the reads, so a handshake completed in this pass is not reported as timed out.
  while (!deadlines_.empty() && deadlines_.begin()->first <= now)
    wakeup.finished.push_back(take(deadlines_.begin()->second, true));
  return wakeup;
}

}  // namespace brumo
