// Sequential byte sources for reading message logs: the plain file itself,
// or a gzip decompressor over it. Both say where the stream ends, so that
// the frame scanner can tell a clean end from a read failure.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace brumo {

class LogSource {
 public:
  virtual ~LogSource() = default;
  // Up to out.size() bytes; 0 only at the end of the stream.
  virtual Result<size_t> read_some(std::span<uint8_t> out) = 0;
};

// Reads from a descriptor it does not own, at the descriptor's position.
class FdSource : public LogSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> read_some(std::span<uint8_t> out) override;

 private:
  int fd_;
};

// Inflates gzip members (one after another, as gzip itself does) read from
// a descriptor it does not own through a 32 KiB buffer.
std::unique_ptr<LogSource> make_gzip_source(int fd);

// The text used when a stream ends before a read is filled.
inline constexpr const char* kEndOfFileText = "failed to fill whole buffer";

// Reads until out is full or the stream ends; the count obtained.
Result<size_t> read_fully(LogSource& source, std::span<uint8_t> out);
// Reads exactly out.size() bytes, or fails with the end-of-file text.
Status read_exact(LogSource& source, std::span<uint8_t> out);
// Reads and drops up to n bytes without a buffer of n; the count dropped.
Result<uint64_t> skip_bytes(LogSource& source, uint64_t n);
// Reads exactly n bytes into a buffer that grows only with the bytes that
// actually arrive, so a length read from a damaged file never reserves
// memory the file cannot back.
Result<std::vector<uint8_t>> read_payload(LogSource& source, uint64_t n);

}  // namespace brumo
