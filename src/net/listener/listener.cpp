// The TCP listener: binding in the caller's thread, then a detached accept
// thread that also carries every handshake in progress on one poller. Only
// a connection whose handshake passed gets a thread of its own, which
// answers, registers the handle and serves the connection; silent or slow
// clients hold up nobody but themselves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/unique_fd.h"
#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "net/handles/handle.h"
#include "net/handles/tcp_stream.h"
#include "net/listener/connection_loop.h"
#include "net/listener/handshake.h"
#include "net/listener/handshake_poller.h"
#include "net/listener/peer_protocol.h"

namespace brumo {
namespace {

// How often the accept thread looks at its stop flag.
constexpr auto kAcceptPoll = std::chrono::milliseconds(20);
// Connections taken off the listening socket in one pass, so handshakes
// already under way are read between bursts of new clients.
constexpr int kAcceptBurst = 256;

void drop_connection(int fd) {
  shutdown_socket(fd);
  ::close(fd);
}

std::string address_text(const sockaddr_in& addr) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(addr.sin_port));
}

// The peer's "address:port", or the error text.
Result<std::string> peer_text(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return BrumoErr::OsErr(os_error_text(errno));
  if (addr.sin_family != AF_INET) return BrumoErr::OsErr("not an IPv4 peer");
  return address_text(addr);
}

std::string ipc_token() {
  const char* token = std::getenv("BRUMO_IPC_TOKEN");
  return token ? std::string(token) : std::string();
}

struct ListenerShared {
  std::shared_ptr<HostCore> core;
  std::shared_ptr<const std::vector<std::string>> users;
  std::shared_ptr<const std::string> token;
  // The engine's stop count when the listener started: a connection of
  // this listener admitted after a later stop is dropped.
  uint64_t stops_at_start = 0;
};

// After a passed handshake, in the connection's own thread: the answer
// byte, the handle's registration and then the connection's loop.
void admit(std::shared_ptr<HostCore> core, int fd, HandshakeResult hs, const std::string& shown_peer,
           uint64_t stops_seen) {
  UniqueFd socket(fd);
  // Until its stream takes the socket, a way out drops the connection: shut
  // down, which ends it for the descriptors duplicated from it too, then
  // closed.
  struct DropOnReturn {
    const UniqueFd& socket;
    bool armed = true;
    ~DropOnReturn() {
      if (armed) shutdown_socket(socket.get());
    }
  } drop{socket};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    log_info("set_nonblocking(false) failed, dropping connection: " + os_error_text(errno));
    return;
  }
  log_info(hs.user + "@" + shown_peer + " connected");
  const uint8_t answer = handshake_answer(hs.version);
  if (::send(fd, &answer, 1, MSG_NOSIGNAL) != 1) {
    log_info("version-byte write failed, dropping connection: " + os_error_text(errno));
    return;
  }
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    log_info("set_nodelay failed (continuing): " + os_error_text(errno));
  auto address = peer_text(fd);
  if (!address.ok()) {
    log_info("peer_addr failed, dropping connection: " + address.error().message());
    return;
  }
  IpcType ipc_type;
  if (hs.version == 3 || hs.version == 6) {
    ipc_type = IpcType::Q;
  } else if (hs.version == 9) {
    ipc_type = IpcType::Brumo;
  } else {
    log_info("unsupported ipc version " + std::to_string(hs.version) + ", dropping connection from " + *address);
    return;
  }
  const int stream_fd = duplicate_socket(fd);
  if (stream_fd < 0) {
    log_info("stream try_clone failed, dropping connection: " + os_error_text(errno));
    return;
  }
  UniqueFd write_socket(duplicate_socket(fd));
  auto num = core->set_handle(std::make_unique<TcpStream>(stream_fd), *address,
                              std::string(ipc_type_text(ipc_type)) + "://" + *address, false, ipc_type,
                              ConnType::Incoming, 0);
  if (!num.ok()) {
    log_info("set_handle failed, dropping connection: " + num.error().message());
    return;
  }
  const int64_t handle = num->get<Kind::I64>();
  if (write_socket.valid()) core->set_handle_write_socket(handle, write_socket.release());
  // Closed meanwhile, or registered only after the engine shut down and
  // emptied the table: nobody could end this connection any more, so it
  // ends here.
  if (!core->has_handle(handle) || core->stop_count() != stops_seen) {
    core->close_handle(handle);
    return;
  }
  drop.armed = false;
  Connection conn;
  conn.entry = core->handle_entry(handle);
  conn.stream = std::make_unique<TcpStream>(socket.release());
  conn.peer = *address;
  conn.user = std::move(hs.user);
  conn.core = std::move(core);
  conn.handle = handle;
  conn.ipc_type = ipc_type;
  serve_connection(conn, ipc_type == IpcType::Q ? q_protocol() : brumo_protocol());
}

// Judges a handshake the poller is done with; a passed one goes on in a
// thread of its own.
void finish_handshake(const ListenerShared& shared, HandshakePoller::Finished& done) {
  const HandshakeReader& reader = done.reader;
  HandshakeResult hs;
  // A handshake still unfinished at its deadline is refused whatever part
  // of it came.
  if (done.timed_out || (reader.bytes().empty() && !reader.failure().empty())) {
    log_record(LogLevel::Error, kCorehostLogTarget,
               "error reading auth credentials: " + (done.timed_out ? std::string("timed out") : reader.failure()));
    shutdown_socket(done.fd);
  } else {
    hs = judge_handshake(reader.bytes(), *shared.users, *shared.token, done.peer);
  }
  if (!hs.accepted) {
    log_info(hs.user + "@" + done.peer + " failed to authenticate, disconnecting...");
    drop_connection(done.fd);
    return;
  }
  const int fd = done.fd;
  const bool started = shared.core->spawn_net_thread(
      [core = shared.core, fd, hs = std::move(hs), peer = done.peer, stops = shared.stops_at_start]() mutable {
        admit(std::move(core), fd, std::move(hs), peer, stops);
      });
  if (!started) {
    log_info("could not start a connection thread, dropping connection");
    drop_connection(fd);
  }
}

// Takes the connections waiting at the listening socket onto the poller.
// False when the loop is to end.
bool accept_waiting(const ListenerShared& shared, int listen_fd, HandshakePoller& poller) {
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      if (shared.core->listener_stopping()) return false;
      // Out of descriptors: the oldest pending handshake gives its own up.
      if ((error == EMFILE || error == ENFILE) && poller.drop_oldest()) {
        log_info("out of descriptors, dropped the oldest connection in its handshake");
        continue;
      }
      log_info("accept failed, skipping: " + os_error_text(error));
      std::this_thread::sleep_for(kAcceptPoll);
      return true;
    }
    const size_t room = HandshakePoller::capacity();
    while (poller.size() >= room && poller.drop_oldest())
      log_info("too many connections in their handshake, dropped the oldest");
    const std::string peer = addr.sin_family == AF_INET ? address_text(addr) : std::string("<unknown>");
    if (!poller.add(fd, peer)) {
      log_info("accept failed, skipping: " + os_error_text(errno));
      drop_connection(fd);
    }
  }
  return true;
}

void accept_loop(int listen_fd, const ListenerShared& shared) {
  const int flags = ::fcntl(listen_fd, F_GETFL);
  if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    log_record(LogLevel::Error, kCorehostLogTarget, "tcp listener set_nonblocking failed: " + os_error_text(errno));
    return;
  }
  HandshakePoller poller;
  if (!poller.watch_listener(listen_fd)) {
    log_record(LogLevel::Error, kCorehostLogTarget, "tcp listener poller failed: " + poller.failure());
    return;
  }
  while (!shared.core->listener_stopping()) {
    HandshakePoller::Wakeup wakeup = poller.wait(kAcceptPoll);
    for (auto& done : wakeup.finished) finish_handshake(shared, done);
    if (wakeup.listener_ready && !accept_waiting(shared, listen_fd, poller)) break;
  }
  log_info("tcp listener stopped");
}

}  // namespace

Result<int> HostCore::start_tcp_listener(int32_t port, bool remote) {
  const std::string host = remote ? "0.0.0.0" : "127.0.0.1";
  const std::string p = std::to_string(port);
  if (port < 0 || port > 65535)
    return BrumoErr::OsErr("invalid listen addr " + host + ":" + p + " - invalid socket address syntax");
  // Every interface with an empty token would run anyone's code: refuse it.
  if (remote && ipc_token().empty())
    return BrumoErr::OsErr("refusing to listen on every interface on port " + p + " - BRUMO_IPC_TOKEN is not set");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BrumoErr::OsErr("socket create failed on port " + p + " - " + os_error_text(errno));
  auto fail = [&](const char* what) {
    const std::string text = std::string(what) + " failed on port " + p + " - " + os_error_text(errno);
    ::close(fd);
    return BrumoErr::OsErr(text);
  };
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("set SO_REUSEADDR");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(remote ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(fd, 128) != 0) return fail("listen");
  log_info("listening at port " + p);
  return fd;
}

Status HostCore::spawn_accept_thread(int fd, std::vector<std::string> users) {
  const int dup_fd = duplicate_socket(fd);
  if (dup_fd < 0) {
    const std::string text = os_error_text(errno);
    ::close(fd);
    return BrumoErr::OsErr("tcp listener try_clone failed - " + text);
  }
  const uint64_t stops_at_start = stop_count();
  stop_flag_.store(false);
  {
    std::lock_guard guard(listener_lock_);
    if (listener_fd_ >= 0) ::close(listener_fd_);
    listener_fd_ = fd;
  }
  auto core = shared();
  ListenerShared shared_state{core, std::make_shared<const std::vector<std::string>>(std::move(users)),
                              std::make_shared<const std::string>(ipc_token()), stops_at_start};
  const bool started = core && accept_threads_->spawn([dup_fd, shared_state] {
    accept_loop(dup_fd, shared_state);
    ::close(dup_fd);
  });
  if (!started) {
    ::close(dup_fd);
    stop_listener();
    return BrumoErr::OsErr("could not start the accept thread");
  }
  return {};
}

void HostCore::stop_listener() {
  stop_flag_.store(true);
  wake_sleepers();
  int fd = -1;
  {
    std::lock_guard guard(listener_lock_);
    fd = std::exchange(listener_fd_, -1);
  }
  if (fd < 0) return;
  // The accept thread holds a duplicate of the socket: shutting it down
  // stops the listening at once (later clients are refused) and wakes the
  // thread, whose leaving closes the last descriptor and frees the port.
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  if (!accept_threads_->wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait)))
    log_warn("tcp listener: the accept thread has not left");
}

}  // namespace brumo
