/*
 * Splits an address into host, port, user and password, fills missing parts from defaults, the
 * environment and the process's user, and recognises local hosts by prefix.
 */
#include "net/handles/handle_address.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "wire/wire_utf8.h"

namespace brumo {

std::string login_name() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A user without an entry gives return code 0 and a null result, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  std::string name(found->pw_name);
  return wire::is_valid_utf8(name) ? name : std::string();
}

Result<HandleAddress> parse_handle_address(const std::string& rest) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Stopping at three pieces leaves later colons to the password: "h:5000:bob:a:b" gives h, 5000,
  // bob and "a:b".
  while (pieces.size() < 3) {
    const size_t colon = rest.find(':', start);
    if (colon == std::string::npos) break;
    pieces.push_back(rest.substr(start, colon - start));
    start = colon + 1;
  }
  pieces.push_back(rest.substr(start));
  if (pieces.size() < 2) return BrumoErr::EvalErr("Required at least a host and a port");
  if (pieces[1].empty()) return BrumoErr::EvalErr("Required a port, got empty port");
  HandleAddress address;
  address.host = pieces[0].empty() ? "localhost" : pieces[0];
  address.port = pieces[1];
  // An empty fourth piece, as in "h:5000:bob:", counts as missing and falls through to the
  // environment variable.
  if (pieces.size() > 3 && !pieces[3].empty()) {
    address.password = pieces[3];
  } else if (const char* token = std::getenv("BRUMO_IPC_TOKEN"); token && wire::is_valid_utf8(token)) {
    address.password = token;
  }
  address.user = pieces.size() > 2 && !pieces[2].empty() ? pieces[2] : login_name();
  return address;
}

bool is_local_host(const std::string& host) {
  return host.size() >= 9 && (host.rfind("localhost", 0) == 0 || host.rfind("127.0.0.1", 0) == 0);
}

}  // namespace brumo
