// Connections still in their handshake, all watched by the listener's one
// thread: each costs a descriptor and a small buffer, never a thread, so
// however many clients connect and stay silent, a client that completes its
// handshake is admitted at once. Each connection has a deadline; when the
// set is full the oldest makes room.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/listener/handshake_reader.h"

namespace brumo {

class HandshakePoller {
 public:
  // A handshake that needs no more waiting: complete, failed or past its
  // deadline. The socket now belongs to the receiver.
  struct Finished {
    int fd = -1;
    std::string peer;  // "address:port" or "<unknown>"
    HandshakeReader reader;
    bool timed_out = false;
  };

  struct Wakeup {
    bool listener_ready = false;
    std::vector<Finished> finished;
  };

  // The most connections kept in their handshake at once: at most half of
  // the descriptors the process may open, so that connections admitted and
  // the rest of the engine still find some.
  static size_t capacity();

  HandshakePoller();
  ~HandshakePoller();  // drops every connection still pending
  HandshakePoller(const HandshakePoller&) = delete;
  HandshakePoller& operator=(const HandshakePoller&) = delete;

  // The operating system's error text when the poller could not be made.
  const std::string& failure() const { return failure_; }

  // Also wakes on connections waiting at the listening socket.
  bool watch_listener(int listen_fd);

  // Watches a new connection; false (the socket untouched) when it cannot.
  bool add(int fd, std::string peer);
  size_t size() const { return pending_.size(); }
  // Drops the connection with the nearest deadline; false when none waits.
  bool drop_oldest();

  // Waits at most max_wait (less when a deadline comes sooner) and returns
  // what is ready.
  Wakeup wait(std::chrono::milliseconds max_wait);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::string peer;
    HandshakeReader reader;
    std::multimap<Clock::time_point, int>::iterator deadline;
  };

  Finished take(int fd, bool timed_out);

  int epoll_fd_ = -1;
  int listen_fd_ = -1;
  std::string failure_;
  std::unordered_map<int, Pending> pending_;
  std::multimap<Clock::time_point, int> deadlines_;
};

}  // namespace brumo
