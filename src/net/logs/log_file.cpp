/*
 * Opens, scans and repairs sequence logs: an 8-byte header, then frames made of a 16-byte head and
 * a payload. Opening and validating both rely on one scan, which counts the complete frames and
 * notes where the last one ends, so that a torn tail of a plain log can be cut there. The scan
 * starts at the descriptor's current position, so the kind check and the header reads before it
 * must consume exactly eight bytes. Gzip logs are scanned through a decompressing source and are
 * not cut. Writable streams register their file in a process-wide table, which validation consults
 * before it shortens anything.
 */
#include "net/logs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "base/unique_fd.h"
#include "engine/io_broker_tables.h"
#include "engine/log_facade.h"
#include "net/handles/tcp_stream.h"
#include "value/arg_type.h"
#include "wire/le_bytes.h"
#include "wire/serde9.h"

namespace brumo {
namespace {

constexpr std::string_view kUtilsTarget = "brumo_core::utils";

std::string last_os_error() { return os_error_text(errno); }

// The mode matters only when flags hold O_CREAT, and the umask still narrows it. An interrupted
// open is tried again; other failures return a negative descriptor with errno set for the caller.
int open_path(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

Result<uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return BrumoErr::Err(last_os_error());
  return static_cast<uint64_t>(st.st_size);
}

Status seek_to(int fd, off_t offset, int whence) {
  if (::lseek(fd, offset, whence) < 0) return BrumoErr::Err(last_os_error());
  return {};
}

// Truncating does not move the file position, so a caller that goes on writing must seek as well.
Status set_length(int fd, uint64_t length) {
  int rc;
  do rc = ::ftruncate(fd, static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return BrumoErr::Err(last_os_error());
  return {};
}

// Files held open for writing by file handles of this process, by device
// and inode, so that a path given another way still matches.
using FileKey = std::pair<uint64_t, uint64_t>;
// Never destroyed: threads that outlive the end of main still close files.
std::mutex& g_writers_lock = *new std::mutex;
// A multiset, because one file may be open through several streams: it counts as being written
// until the last of them is gone.
std::multiset<FileKey>& g_writers = *new std::multiset<FileKey>;

// Empty when fstat fails, for instance on descriptor -1; registering and unregistering then do
// nothing.
std::optional<FileKey> key_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void register_writer(const std::optional<FileKey>& key) {
  if (!key) return;
  std::lock_guard guard(g_writers_lock);
  g_writers.insert(*key);
}

void unregister_writer(const std::optional<FileKey>& key) {
  if (!key) return;
  std::lock_guard guard(g_writers_lock);
  auto it = g_writers.find(*key);
  // Erasing by iterator removes a single entry; erasing by key would also forget the other streams
  // open on this file.
  if (it != g_writers.end()) g_writers.erase(it);
}

// True when the file starts with the gzip magic; the position is left at 0.
Result<bool> is_gzip_file(int fd) {
  BRUMO_TRY(seek_to(fd, 0, SEEK_SET));
  uint8_t magic[2] = {0, 0};
  FdSource source(fd);
  auto got = read_fully(source, {magic, 2});
  BRUMO_TRY(seek_to(fd, 0, SEEK_SET));
  // A failed or short read means "not gzip" rather than an error, so a one-byte file goes on to
  // the plain checks. Only a failed seek is reported.
  return got.ok() && *got == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
}

// New, File or Sequence by the file's size and first four bytes.
Result<ConnType> detect_file_kind(int fd) {
  // Expects the position at 0. For a file of 8 bytes or more it leaves the position at 4, so the
  // caller has to read the other half of the header before scanning frames.
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, file_size(fd));
  if (size == 0) return ConnType::New;
  if (size < 8) return ConnType::File;
  uint8_t head[4];
  FdSource source(fd);
  if (auto read = read_exact(source, head); !read.ok())
    return BrumoErr::Err("failed to read header, error: " + read.error().message());
  // The top byte is widened first because shifting it as a signed int could reach the sign bit.
  const uint32_t value = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  return value == kLogMagic ? ConnType::Sequence : ConnType::File;
}

// The frames of a plain log whose position is just past its header.
Result<FrameScan> read_file_frames(int fd, bool must_deserialize) {
  // The size is taken once, before the scan, so frames starting at or beyond it are not counted
  // even if the file grows meanwhile.
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, file_size(fd));
  FdSource source(fd);
  return read_frames(source, must_deserialize, false, size);
}

Result<OmbraObj> decode_record(std::span<const uint8_t> payload) {
  // Decoding reports bad data by throwing; turning that into an error lets the scan stop at the
  // frame or name its offset.
  try {
    uint64_t pos = 0;
    return wire::serde9::deserialize(payload, pos);
  } catch (const std::exception& e) {
    return BrumoErr::DeserializationErr(e.what());
  }
}

std::string at(uint64_t offset) { return std::to_string(offset); }

}  // namespace

// Takes ownership of fd, which the destructor closes.
FileStream::FileStream(std::string path, int fd, bool writable)
    : path_(std::move(path)), fd_(fd), writable_(writable) {
  if (writable_) register_writer(key_of(fd_));
}

FileStream::~FileStream() {
  // The key comes from fstat on the descriptor, so this must happen before the close.
  if (writable_) unregister_writer(key_of(fd_));
  if (fd_ >= 0) ::close(fd_);
}

// Continues after short writes: if 60 of 100 bytes go out, the next call sends the remaining 40.
// On an error the bytes already written stay in the file, which can leave a torn frame at its end.
Status FileStream::write_all(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return BrumoErr::Err(last_os_error());
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return BrumoErr::Err("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return {};
}

Status FileStream::read_exact(std::span<uint8_t> out) {
  FdSource source(fd_);
  return brumo::read_exact(source, out);
}

Status FileStream::write_fmt(std::string_view text) {
  return write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// An interrupted sync is simply repeated once. After another error the file is reopened by its
// path and synced once more, so the stream may hold a different descriptor afterwards.
Status FileStream::fsync_with_retry() {
  if (::fsync(fd_) == 0) return {};
  const int first = errno;
  if (first == EINTR) {
    if (::fsync(fd_) == 0) return {};
    return BrumoErr::Err(last_os_error());
  }
  const std::string e1 = os_error_text(first);
  // Opened before the old descriptor is closed, so that a failed reopen leaves the stream with the
  // one it had. Without O_CREAT, a path that has vanished is an error and no empty file appears in
  // its place.
  const int fresh = open_path(path_, writable_ ? O_RDWR : O_RDONLY);
  if (fresh < 0)
    return BrumoErr::Err("fsync failed (" + e1 + "), reopen of " + path_ + " also failed: " + last_os_error());
  if (writable_) unregister_writer(key_of(fd_));
  ::close(fd_);
  fd_ = fresh;
  // The key is computed anew because the path may by now lead to another file.
  if (writable_) register_writer(key_of(fd_));
  // A fresh descriptor starts at 0, and the file is not opened with O_APPEND: without this seek
  // the next write would overwrite the log's header.
  BRUMO_TRY(seek_to(fd_, 0, SEEK_END));
  log_record(LogLevel::Warn, kUtilsTarget, "fsync EIO on " + path_ + ": closed and reopened fd after transient error");
  if (::fsync(fd_) == 0) return {};
  return BrumoErr::Err("fsync failed (" + e1 + "), retried after reopen of " + path_ +
                       ", still failed: " + last_os_error());
}

// Only writable FileStreams are registered, so a descriptor opened just for checking does not
// count as a writer itself.
bool is_open_for_writing(int fd) {
  auto key = key_of(fd);
  if (!key) return false;
  std::lock_guard guard(g_writers_lock);
  return g_writers.count(*key) > 0;
}

// The source must stand just past the 8-byte header. Payloads of 20 and 30 bytes move valid_end
// from 8 to 44 and then to 90; if a third frame is torn, the result stays at two frames and 90.
// When strict is set, a bad frame is an error instead of the end of the scan.
Result<FrameScan> read_frames(LogSource& source, bool must_deserialize, bool strict,
                              std::optional<uint64_t> known_size) {
  FrameScan scan{0, 8, false};
  uint64_t& offset = scan.valid_end;
  for (;;) {
    // The regular end of a plain log. For a gzip log no size is known, and the end shows as a
    // short read of the next head.
    if (known_size && offset >= *known_size) break;
    uint8_t head[16];
    auto got = read_fully(source, head);
    if (!got.ok()) {
      if (strict) return BrumoErr::Err("failed to read frame header at offset " + at(offset) + ": " +
                                       got.error().message());
      break;
    }
    if (*got < sizeof head) {
      if (!known_size || !strict) break;  // a compressed log may end inside a head
      return BrumoErr::Err("failed to read frame header at offset " + at(offset) + ": " + kEndOfFileText);
    }
    const uint64_t length = wire::load_le<uint64_t>(head);
    // A tail of zero bytes would otherwise count as one empty frame for every 16 bytes.
    if (length == 0) {
      if (strict) return BrumoErr::Err("zero-length frame at offset " + at(offset));
      break;
    }
    if (must_deserialize) {
      Result<std::vector<uint8_t>> payload = BrumoErr::Err(kEndOfFileText);
      // Compares the announced length with what the file can still hold before reading. With a
      // size of 100 and a frame at 44, 40 bytes are left; a length of 1000 is not read and keeps
      // the end-of-file error set above.
      const uint64_t left = known_size && *known_size > offset + 16 ? *known_size - offset - 16 : 0;
      if (!known_size || length <= left) payload = read_payload(source, length);
      if (!payload.ok()) {
        if (strict)
          return BrumoErr::Err("truncated frame payload at offset " + at(offset) + " (expected " +
                               std::to_string(length) + " bytes): " + payload.error().message());
        break;
      }
      auto decoded = decode_record(*payload);
      if (!decoded.ok()) {
        if (strict)
          return BrumoErr::Err("corrupt frame at offset " + at(offset) + " (message #" +
                               std::to_string(scan.count) + "): " + decoded.error().message());
        break;
      }
    } else {
      auto skipped = skip_bytes(source, length);
      if (!skipped.ok()) {
        if (strict)
          return BrumoErr::Err("failed to read past frame at offset " + at(offset) + ": " +
                               skipped.error().message());
        break;
      }
      // Running out of data while skipping is reported as a smaller count, not as an error, so it
      // needs its own check.
      if (*skipped < length) {
        if (strict)
          return BrumoErr::Err("truncated frame payload at offset " + at(offset) + " (expected " +
                               std::to_string(length) + " bytes, got " + std::to_string(*skipped) + ")");
        break;
      }
    }
    // Every byte counted here was read, so the sum cannot wrap.
    scan.count += 1;
    offset += 16 + length;
  }
  return scan;
}

// Opens the path itself, so the position of a descriptor the caller holds is not disturbed. An
// empty file is accepted as a log without frames, with valid_end 0.
Result<FrameScan> read_sequence_header(const std::string& path, bool must_deserialize, bool strict) {
  UniqueFd file(open_path(path, O_RDONLY));
  if (!file.valid()) return BrumoErr::Err("failed to open file '" + path + "': " + last_os_error());
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, file_size(file.get()));
  if (size == 0) return FrameScan{0, 0, false};
  BRUMO_ASSIGN_OR_RETURN(bool compressed, is_gzip_file(file.get()));
  std::unique_ptr<LogSource> source;
  std::optional<uint64_t> known;
  if (compressed) {
    source = make_gzip_source(file.get());
  } else {
    source = std::make_unique<FdSource>(file.get());
    // Set only for plain files: offsets in a gzip log count decompressed bytes, which the file's
    // size does not bound.
    known = size;
  }
  uint8_t header[8];
  if (auto read = read_exact(*source, header); !read.ok())
    return BrumoErr::Err("failed to read sequence header: " + read.error().message());
  if (wire::load_le<uint64_t>(header) != kLogMagic) return BrumoErr::Err("not a sequence file");
  BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_frames(*source, must_deserialize, strict, known));
  scan.compressed = compressed;
  return scan;
}

// Returns a stream with the number of complete frames found. A plain file is left positioned where
// the next append belongs; a missing file is created, and nothing is written to an empty one here.
Result<OpenedLog> open_sequence_file(const std::string& path) {
  UniqueFd file(open_path(path, O_RDWR | O_CREAT));
  if (!file.valid()) return BrumoErr::Err(last_os_error());
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, file_size(file.get()));
  OpenedLog opened;
  if (size == 0) {
    opened.stream = std::make_unique<FileStream>(path, file.release(), true);
    opened.kind = ConnType::New;
    return opened;
  }
  BRUMO_ASSIGN_OR_RETURN(bool compressed, is_gzip_file(file.get()));
  if (compressed) {
    // Compressed logs are read, never written: the handle gets a read-only
    // file, so appends fail with the system's error.
    BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_sequence_header(path, false, false));
    const int reader = open_path(path, O_RDONLY);
    if (reader < 0) return BrumoErr::Err(last_os_error());
    opened.stream = std::make_unique<FileStream>(path, reader, false);
    opened.kind = ConnType::Sequence;
    opened.count = scan.count;
    return opened;
  }
  BRUMO_ASSIGN_OR_RETURN(ConnType kind, detect_file_kind(file.get()));
  if (kind == ConnType::Sequence) {
    // The kind check took the first four header bytes; these are the other four, which brings the
    // scan to offset 8.
    uint8_t rest[4];
    FdSource source(file.get());
    if (auto read = read_exact(source, rest); !read.ok())
      return BrumoErr::Err("failed to read header, error: " + read.error().message());
    BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_file_frames(file.get(), false));
    // Cut a torn tail so that the next frame follows the last complete one.
    if (auto cut = set_length(file.get(), scan.valid_end); !cut.ok())
      return BrumoErr::Err("failed to truncate file, error: " + cut.error().message());
    // The scan may have read into the torn tail. With valid frames up to 90 and 10 torn bytes
    // read, the position is 100, and a write there after the cut would leave a gap of zeros.
    if (auto moved = seek_to(file.get(), static_cast<off_t>(scan.valid_end), SEEK_SET); !moved.ok())
      return BrumoErr::Err("failed to seek, error: " + moved.error().message());
    opened.count = scan.count;
  } else if (kind == ConnType::File) {
    if (auto moved = seek_to(file.get(), 0, SEEK_END); !moved.ok())
      return BrumoErr::Err("failed to seek to end of file, error: " + moved.error().message());
  }
  opened.kind = kind;
  opened.stream = std::make_unique<FileStream>(path, file.release(), true);
  return opened;
}

// Counts the complete frames and, in a plain log, cuts off what follows them. Opening with O_CREAT
// means that a missing file is created and gives 0.
Result<OmbraObj> validate_seq_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Bool}));
  const std::string path(*args[0].as_str());
  const bool must_deserialize = args[1].get<Kind::Boolean>();
  UniqueFd file(open_path(path, O_RDWR | O_CREAT));
  if (!file.valid()) return BrumoErr::Err("failed to open file '" + path + "': " + last_os_error());
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, file_size(file.get()));
  if (size == 0) return OmbraObj::i64(0);
  BRUMO_ASSIGN_OR_RETURN(bool compressed, is_gzip_file(file.get()));
  if (compressed) {
    BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_sequence_header(path, must_deserialize, false));
    return OmbraObj::i64(static_cast<int64_t>(scan.count));
  }
  BRUMO_ASSIGN_OR_RETURN(ConnType kind, detect_file_kind(file.get()));
  if (kind == ConnType::New) return OmbraObj::i64(0);
  if (kind == ConnType::File) return BrumoErr::Err("not a sequence file '" + path + "'");
  uint8_t rest[4];
  FdSource source(file.get());
  if (auto read = read_exact(source, rest); !read.ok())
    return BrumoErr::Err("failed to read header '" + path + "': " + read.error().message());
  // With must_deserialize, a frame that is whole but does not decode also ends the scan, so the
  // cut below removes it and everything after it.
  BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_file_frames(file.get(), must_deserialize));
  // A handle of this process may be in the middle of a frame: what looks
  // like a torn tail then is one being written, so leave it in place.
  if (!is_open_for_writing(file.get())) {
    if (auto cut = set_length(file.get(), scan.valid_end); !cut.ok())
      return BrumoErr::Err("failed to set valid size '" + path + "': " + cut.error().message());
  }
  return OmbraObj::i64(static_cast<int64_t>(scan.count));
}

// Changes nothing on disk: the file is opened read-only, a missing one is an error, and a bad
// frame is reported with its offset instead of being cut.
Result<OmbraObj> validate_seq_strict_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Bool}));
  const std::string path(*args[0].as_str());
  BRUMO_ASSIGN_OR_RETURN(FrameScan scan, read_sequence_header(path, args[1].get<Kind::Boolean>(), true));
  return OmbraObj::i64(static_cast<int64_t>(scan.count));
}

}  // namespace brumo
