// The two stream operations the wire code needs from a connection or a
// file: write all bytes, and read exactly n bytes. Sockets and log files
// implement them in the network layer; tests use memory.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace brumo::wire {

class WireWriter {
 public:
  virtual ~WireWriter() = default;
  // Every byte or an error whose text is the I/O failure's.
  virtual Status write_all(std::span<const uint8_t> bytes) = 0;
  // Every byte of the pieces in order, stopping at the first failure; a
  // socket sends them together rather than one small packet per piece.
  virtual Status write_all_pieces(std::span<const std::span<const uint8_t>> pieces) {
    for (auto piece : pieces)
      if (auto written = write_all(piece); !written.ok()) return written;
    return {};
  }
};

class WireReader {
 public:
  virtual ~WireReader() = default;
  // Fills the whole span, or fails (the stream ending early included).
  virtual Status read_exact(std::span<uint8_t> out) = 0;
};

// The kind of a message, byte 1 of both the brumo and the q header.
enum class MessageType : uint8_t { Async = 0, Sync = 1, Response = 2 };

}  // namespace brumo::wire
