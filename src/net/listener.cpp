// The TCP listener: binding in the caller's thread, then a detached accept
// thread that polls a non-blocking socket and hands every connection to a
// thread of its own, which performs the handshake, registers the handle and
// serves the connection. Handshakes run off the accept thread so that a
// silent client holds up nobody but itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "net/connection_loop.h"
#include "net/handle.h"
#include "net/handshake.h"
#include "net/peer_protocol.h"
#include "net/tcp_stream.h"

namespace brumo {
namespace {

// The pause between accept attempts when nobody is waiting. It bounds both how late a new
// connection is noticed and how long the loop takes to see a stop.
constexpr auto kAcceptPoll = std::chrono::milliseconds(20);
// Connections still in their handshake, process-wide; more are dropped at
// once rather than given a thread each.
constexpr int kMaxPendingHandshakes = 64;
// Raised by the accept loop before it starts a connection thread, and lowered once per connection:
// by that thread, or by the loop if the thread could not be started.
std::atomic<int> g_pending_handshakes{0};

// The shutdown acts on the connection itself and so reaches duplicates of the descriptor; the
// close releases only this one.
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

// What a connection thread needs to admit its client. The users and the token are shared and
// immutable, so the threads read them without a lock.
struct AcceptedPeer {
  std::shared_ptr<HostCore> core;
  int fd;
  std::shared_ptr<const std::vector<std::string>> users;
  std::shared_ptr<const std::string> token;
};

// Handshake, registration and then the connection's own loop, all in the
// connection's thread.
void admit(AcceptedPeer peer, const std::function<void()>& handshake_done) {
  const int fd = peer.fd;
  // The socket must block from here on: TcpStream counts on its last recv to wait, and would
  // report EAGAIN as a failed read.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    log_info("set_nonblocking(false) failed, dropping connection: " + os_error_text(errno));
    drop_connection(fd);
    return;
  }
  auto early_peer = peer_text(fd);
  // A missing address is tolerated here, where it only labels the log and the handshake. It is
  // looked up again below, where failing drops the connection.
  const std::string shown_peer = early_peer.ok() ? *early_peer : std::string("<unknown>");
  HandshakeResult hs = authenticate(fd, *peer.users, *peer.token, shown_peer);
  if (!hs.accepted) {
    log_info(hs.user + "@" + shown_peer + " failed to authenticate, disconnecting...");
    drop_connection(fd);
    return;
  }
  log_info(hs.user + "@" + shown_peer + " connected");
  const uint8_t answer = handshake_answer(hs.version);
  if (::send(fd, &answer, 1, MSG_NOSIGNAL) != 1) {
    log_info("version-byte write failed, dropping connection: " + os_error_text(errno));
    drop_connection(fd);
    return;
  }
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    log_info("set_nodelay failed (continuing): " + os_error_text(errno));
  auto address = peer_text(fd);
  if (!address.ok()) {
    log_info("peer_addr failed, dropping connection: " + address.error().message());
    drop_connection(fd);
    return;
  }
  IpcType ipc_type;
  if (hs.version == 3 || hs.version == 6) {
    ipc_type = IpcType::Q;
  } else if (hs.version == 9) {
    ipc_type = IpcType::Brumo;
  } else {
    log_info("unsupported ipc version " + std::to_string(hs.version) + ", dropping connection from " + *address);
    drop_connection(fd);
    return;
  }
  // The handle table and this thread each get a TcpStream on the same connection. A TcpStream
  // closes its descriptor when destroyed, so the two need separate ones.
  const int stream_fd = duplicate_socket(fd);
  if (stream_fd < 0) {
    log_info("stream try_clone failed, dropping connection: " + os_error_text(errno));
    drop_connection(fd);
    return;
  }
  // Failure here is not fatal: the handle is then registered without a write socket.
  const int write_fd = duplicate_socket(fd);
  auto num = peer.core->set_handle(std::make_unique<TcpStream>(stream_fd), *address,
                                   std::string(ipc_type_text(ipc_type)) + "://" + *address, false, ipc_type,
                                   ConnType::Incoming, 0);
  if (!num.ok()) {
    log_info("set_handle failed, dropping connection: " + num.error().message());
    // No handle took this duplicate over, so it is closed here. The stream's own duplicate already
    // belongs to the TcpStream passed to set_handle.
    if (write_fd >= 0) ::close(write_fd);
    drop_connection(fd);
    return;
  }
  const int64_t handle = num->get<Kind::I64>();
  if (write_fd >= 0) peer.core->set_handle_write_socket(handle, write_fd);
  // Closed meanwhile (the engine shut down): nobody could end this
  // connection any more, so it ends here.
  if (!peer.core->has_handle(handle)) {
    drop_connection(fd);
    return;
  }
  // Gives the handshake slot back before serving; otherwise 64 long-lived connections would keep
  // out all new ones.
  handshake_done();
  Connection conn;
  // From here the stream owns fd, so drop_connection must no longer be called on it.
  conn.stream = std::make_unique<TcpStream>(fd);
  conn.peer = *address;
  conn.user = std::move(hs.user);
  conn.core = std::move(peer.core);
  conn.handle = handle;
  conn.ipc_type = ipc_type;
  serve_connection(conn, ipc_type == IpcType::Q ? q_protocol() : brumo_protocol());
}

// Takes only the users and the token from the shared state; its fd is a placeholder. The loop
// leaves listen_fd open on return, for the thread that called it to close.
void accept_loop(const std::shared_ptr<HostCore>& core, int listen_fd, const AcceptedPeer& shared) {
  const int flags = ::fcntl(listen_fd, F_GETFL);
  // A blocking accept would sleep until the next client came and not see a stop request before
  // then.
  if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    log_record(LogLevel::Error, kCorehostLogTarget, "tcp listener set_nonblocking failed: " + os_error_text(errno));
    return;
  }
  for (;;) {
    if (core->listener_stopping()) {
      log_info("tcp listener stopped");
      return;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Kept at once, since the calls below may overwrite errno.
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      if (core->listener_stopping()) return;
      log_info("accept failed, skipping: " + os_error_text(error));
      // Some errors last, such as running out of descriptors; without the pause the loop would
      // spin and flood the log.
      std::this_thread::sleep_for(kAcceptPoll);
      continue;
    }
    // fetch_add returns the count before the addition: 63 admits the 64th handshake, 64 turns the
    // next one away. Adding before testing keeps two accept loops from both taking the last slot.
    if (g_pending_handshakes.fetch_add(1) >= kMaxPendingHandshakes) {
      g_pending_handshakes.fetch_sub(1);
      log_info("too many connections in their handshake, dropping connection");
      drop_connection(fd);
      continue;
    }
    AcceptedPeer peer{core, fd, shared.users, shared.token};
    const bool started = spawn_engine_thread([peer]() mutable {
      // The handshake counts as pending until the connection is admitted
      // or dropped; serving it afterwards does not.
      struct Pending {
        bool done = false;
        void finish() {
          // Runs twice for an admitted connection, first from admit and then from the destructor,
          // but counts down once. The destructor alone covers the early returns of admit.
          if (!done) g_pending_handshakes.fetch_sub(1);
          done = true;
        }
        ~Pending() { finish(); }
      } pending;
      admit(std::move(peer), [&pending] { pending.finish(); });
    });
    // The thread body never ran, so neither the count nor the descriptor has been dealt with.
    if (!started) {
      g_pending_handshakes.fetch_sub(1);
      log_info("could not start a connection thread, dropping connection");
      drop_connection(fd);
    }
  }
}

}  // namespace

// Returns the listening descriptor, which the caller then owns; spawn_accept_thread takes it over.
Result<int> HostCore::start_tcp_listener(int32_t port, bool remote) {
  const std::string host = remote ? "0.0.0.0" : "127.0.0.1";
  const std::string p = std::to_string(port);
  // Checked before the cast to 16 bits below, which would turn 70000 into 4464. Port 0 passes, and
  // bind then lets the system choose one.
  if (port < 0 || port > 65535)
    return BrumoErr::OsErr("invalid listen addr " + host + ":" + p + " - invalid socket address syntax");
  // Every interface with an empty token would run anyone's code: refuse it.
  if (remote && ipc_token().empty())
    return BrumoErr::OsErr("refusing to listen on every interface on port " + p + " - BRUMO_IPC_TOKEN is not set");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BrumoErr::OsErr("socket create failed on port " + p + " - " + os_error_text(errno));
  auto fail = [&](const char* what) {
    // The text is built before the close, which could change errno.
    const std::string text = std::string(what) + " failed on port " + p + " - " + os_error_text(errno);
    ::close(fd);
    return BrumoErr::OsErr(text);
  };
  const int one = 1;
  // Lets a restarted engine bind the port while old connections on it are still in TIME_WAIT.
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

// Owns fd from the call on, also when it fails. The accept thread polls a duplicate and closes
// that itself, so stop_listener can close the stored descriptor without pulling a number from
// under the thread that might be reused meanwhile.
Status HostCore::spawn_accept_thread(int fd, std::vector<std::string> users) {
  const int dup_fd = duplicate_socket(fd);
  if (dup_fd < 0) {
    const std::string text = os_error_text(errno);
    ::close(fd);
    return BrumoErr::OsErr("tcp listener try_clone failed - " + text);
  }
  // An earlier stop_listener leaves the flag set, so it is cleared before the new thread starts.
  stop_flag_.store(false);
  {
    std::lock_guard guard(listener_lock_);
    if (listener_fd_ >= 0) ::close(listener_fd_);
    listener_fd_ = fd;
  }
  auto core = shared();
  // The token is read from the environment once per listener; a later change to the variable does
  // not reach this one.
  AcceptedPeer shared_state{core, -1, std::make_shared<const std::vector<std::string>>(std::move(users)),
                            std::make_shared<const std::string>(ipc_token())};
  const bool started = core && spawn_engine_thread([core, dup_fd, shared_state] {
    accept_loop(core, dup_fd, shared_state);
    ::close(dup_fd);
  });
  if (!started) {
    ::close(dup_fd);
    // Closes fd, which is stored as listener_fd_ by now, and sets the flag again.
    stop_listener();
    return BrumoErr::OsErr("could not start the accept thread");
  }
  return {};
}

void HostCore::stop_listener() {
  stop_flag_.store(true);
  int fd = -1;
  {
    std::lock_guard guard(listener_lock_);
    // Swapping in -1 under the lock means that of two callers only one gets the descriptor to
    // close. The port stays open until the accept thread has closed its duplicate as well.
    fd = std::exchange(listener_fd_, -1);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace brumo
