// The byte stream of a handle: the wire layer's read and write plus a text
// write and a flush. TCP sockets and log files implement it.
#pragma once

#include <string_view>

#include "wire/byte_stream.h"

namespace brumo {

class IpcStream : public wire::WireWriter, public wire::WireReader {
 public:
  virtual Status write_fmt(std::string_view text) = 0;
  // Pushes buffered bytes to the device; nothing to do for a socket.
  virtual Status flush() = 0;
};

}  // namespace brumo
