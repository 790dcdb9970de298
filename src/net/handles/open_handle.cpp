// Opening outgoing handles: resolve, connect, shake hands as a client, and
// register the connection in the handle table.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/credential_mask.h"
#include "engine/host_core.h"
#include "net/handles/handle.h"
#include "net/handles/handle_address.h"
#include "net/handles/tcp_stream.h"

namespace brumo {
namespace {

// How long a server may take to answer the handshake; a silent server
// must not hang the evaluating thread for good.
constexpr int kAnswerTimeoutSeconds = 30;

// The text may carry a password, so it is masked before it goes into the error.
BrumoErr invalid_address(const std::string& text) {
  return BrumoErr::EvalErr(
      "invalid uri format, expected\n- 'q://host:port[:user:password]'\n- 'brumo://host:port[:user:password]'\n- "
      "'file://path'\ngot '" + mask_credentials(text) + "'");
}

// A connected socket to host:port, trying every address the name resolves to.
Result<int> connect_tcp(const std::string& host, const std::string& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit without an error, so "80x" is caught only by the end
  // check. "70000" parses but is over the range.
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return BrumoErr::Err("invalid port value");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) return BrumoErr::Err(::gai_strerror(resolved));
  // Stays the message only when the address list is empty; otherwise the last failed attempt's
  // error replaces it.
  std::string failure = "could not resolve to any addresses";
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = os_error_text(errno);
      continue;
    }
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      failure = os_error_text(errno);
      ::close(fd);
      // Back to -1 so the loop goes on to the next address, and so a failure on the last one is
      // seen after the loop.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return BrumoErr::Err(failure);
  return fd;
}

// Zero seconds removes the limit, which is how the handshake restores waiting without end.
void set_receive_timeout(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

// The client side of the handshake: credentials, version byte, zero byte;
// the server's one answer byte, or a refusal when it closes instead.
Result<uint8_t> client_handshake(TcpStream& stream, const std::string& user, const std::string& password,
                                 uint8_t version) {
  // For user bob, password pw and version 9 the bytes are "bob:pw", 9, 0. The string carries its
  // length, so the closing zero byte is written too.
  std::string hello = user + ":" + password;
  hello.push_back(static_cast<char>(version));
  hello.push_back('\0');
  BRUMO_TRY(stream.write_fmt(hello));
  uint8_t answer = 0;
  set_receive_timeout(stream.fd(), kAnswerTimeoutSeconds);
  auto read = stream.read_exact({&answer, 1});
  // The limit covers the handshake alone; a later request may take longer than that to answer.
  set_receive_timeout(stream.fd(), 0);
  if (!read.ok()) return BrumoErr::Err("authentication failed, wrong credentials");
  return answer;
}

// With num of 1 or more this reconnects an existing handle: the given text is ignored and the
// stored address used. The old entry stays in the table until the new connection has passed the
// handshake, so a failed attempt leaves it as it was.
Result<OmbraObj> HostCore::open_handle(const std::string& given, int64_t num) {
  std::string text = given;
  std::optional<std::string> carried;
  if (num >= 1) {
    // Held only for this block; connecting and the handshake can take long and must not block the
    // table.
    std::shared_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
    text = it->second->uri;
    // set_handle builds a fresh entry, so the callback's name is saved here and put back at the
    // end.
    carried = it->second->on_disconnected;
  }
  const size_t sep = text.find("://");
  if (sep == std::string::npos) return invalid_address(text);
  const std::string scheme = text.substr(0, sep);
  const std::string rest = text.substr(sep + 3);
  if (scheme == "file") return open_log_handle(text, rest);
  if (scheme != "q" && scheme != "brumo") return invalid_address(text);
  const IpcType ipc_type = scheme == "q" ? IpcType::Q : IpcType::Brumo;
  // The byte sent in the handshake; the server must answer with the same one, so 9 answered by 6
  // is refused below.
  const uint8_t version = ipc_type == IpcType::Q ? 6 : 9;

  BRUMO_ASSIGN_OR_RETURN(HandleAddress address, parse_handle_address(rest));
  BRUMO_ASSIGN_OR_RETURN(int fd, connect_tcp(address.host, address.port));
  auto stream = std::make_unique<TcpStream>(fd);  // closes the socket on every failure below
  // Turns off Nagle's algorithm, so small messages leave at once instead of waiting for earlier
  // data to be acknowledged.
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return BrumoErr::Err(os_error_text(errno));
  BRUMO_ASSIGN_OR_RETURN(uint8_t answer, client_handshake(*stream, address.user, address.password, version));
  if (answer != version) {
    shutdown_socket(fd);
    return BrumoErr::Err("mismatched version, remote: " + std::to_string(answer) + ", local: " +
                         std::to_string(version) + ", use `q:// for q process");
  }
  // The listed name leaves out user and password; the full text is kept as the uri, since
  // reconnecting needs them.
  const std::string socket = scheme + "://" + address.host + ":" + address.port;
  BRUMO_ASSIGN_OR_RETURN(OmbraObj number, set_handle(std::move(stream), socket, text, is_local_host(address.host),
                                                    ipc_type, ConnType::Outgoing, num));
  // Uses the number set_handle returned, not num: if the entry was closed while connecting, the
  // connection got a new number.
  if (carried && !carried->empty()) BRUMO_TRY(set_on_disconnected(number.get<Kind::I64>(), *carried));
  return number;
}

Result<OmbraObj> HostCore::fsync_handle(int64_t num) {
  std::shared_ptr<HandleStream> stream;
  {
    std::shared_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
    stream = it->second->stream;
  }
  // The table is released before the stream is locked, so a flush that waits for a running request
  // holds up this handle only.
  if (stream) {
    std::lock_guard guard(stream->lock);
    // An ended inbound connection keeps a HandleStream with no stream inside; there is nothing to
    // flush and the call succeeds.
    if (stream->stream) BRUMO_TRY(stream->stream->flush());
  }
  return OmbraObj::null();
}

}  // namespace brumo
