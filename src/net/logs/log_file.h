// Message-log files: an 8-byte header (the u64 255) then frames of payload
// length, write time and brumo value record. This is the file side of file
// handles: classifying a file, scanning its frames, cutting a torn tail,
// the durable flush, and the checks of the broker built-ins.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/handles/handle.h"
#include "net/handles/ipc_stream.h"
#include "net/logs/log_source.h"
#include "value/ombra_obj.h"

namespace brumo {

inline constexpr uint64_t kLogMagic = 255;
inline constexpr std::array<uint8_t, 8> kLogHeaderBytes{0xFF, 0, 0, 0, 0, 0, 0, 0};

// The stream of a file handle. Writes go to the file's current position;
// flush forces the data to disk, reopening the file once when that fails.
class FileStream : public IpcStream {
 public:
  FileStream(std::string path, int fd, bool writable);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  Status write_all(std::span<const uint8_t> bytes) override;
  Status read_exact(std::span<uint8_t> out) override;
  Status write_fmt(std::string_view text) override;
  Status flush() override { return fsync_with_retry(); }
  Status fsync_with_retry();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_;
  bool writable_;
};

// Whether this process holds a writable file handle on the file behind fd:
// the repairing check must not cut a frame that such a handle is writing.
bool is_open_for_writing(int fd);

struct FrameScan {
  uint64_t count = 0;
  uint64_t valid_end = 0;
  bool compressed = false;
};

// Walks frames from offset 8 to the first defect. Without strict the scan
// stops quietly there; with it the defect is the error.
Result<FrameScan> read_frames(LogSource& source, bool must_deserialize, bool strict,
                              std::optional<uint64_t> known_size);

// Opens a log read-only (plain or gzip) and scans it after its header.
Result<FrameScan> read_sequence_header(const std::string& path, bool must_deserialize, bool strict);

struct OpenedLog {
  std::unique_ptr<FileStream> stream;
  ConnType kind = ConnType::New;
  uint64_t count = 0;
};

// Prepares a file for a file handle: classifies it, cuts a torn tail of a
// plain log and positions for appending. Compressed logs open read-only.
Result<OpenedLog> open_sequence_file(const std::string& path);

}  // namespace brumo
