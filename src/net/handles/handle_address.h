// Addresses of outgoing handles: "q://host:port[:user[:password]]" and
// "brumo://...". Missing parts take defaults: host "localhost", user the
// login name, password BRUMO_IPC_TOKEN.
#pragma once

#include <string>

#include "base/result.h"

namespace brumo {

struct HandleAddress {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

// The part after "scheme://". The password is everything after the third
// ':', colons included.
Result<HandleAddress> parse_handle_address(const std::string& rest);

// The login name of the process's user; empty when it cannot be read.
std::string login_name();

// Hosts named "localhost..." or "127.0.0.1..." are this machine: their
// large payloads go uncompressed.
bool is_local_host(const std::string& host);

}  // namespace brumo
