#include "base/atomic_file.h"

#include <arrow/io/interfaces.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/os_error_text.h"

namespace brumo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempDigits = 8;
// Room for the dot and the suffix within a file name of 255 bytes.
constexpr size_t kTempBaseMax = 200;

BrumoErr os_err(int code) { return BrumoErr::Err(strerror_text(code)); }

std::string random_hex() {
  thread_local std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t bits = generator();
  std::string out;
  for (size_t i = 0; i < kTempDigits; ++i, bits >>= 4) out.push_back(kDigits[bits & 15]);
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    if (n == 0) return os_err(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

// The rename must reach the disk too, or a crash can bring back the old
// name's content; a directory that cannot be synced is left as it is.
void sync_directory(const std::string& file) {
  std::string dir = fs::path(file).parent_path().native();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes straight to the file's descriptor, which it does not own.
class DescriptorStream final : public arrow::io::OutputStream {
 public:
  explicit DescriptorStream(int fd) : fd_(fd) {}
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Write(const void* data, int64_t nbytes) override {
    if (closed_) return arrow::Status::Invalid("write to a closed file");
    Status written = write_all(fd_, std::string_view(static_cast<const char*>(data), static_cast<size_t>(nbytes)));
    if (!written.ok()) return arrow::Status::IOError(written.error().message());
    position_ += nbytes;
    start_writeback();
    return arrow::Status::OK();
  }

 private:
  // Files start on their way to the disk while the rest is still being
  // made, a megabyte at a time, so that the flush before the rename has
  // less left to wait for: even a file of a few megabytes (a partition of
  // a day's rows) is mostly on disk by then. Only a hint: the flush
  // reports any failure.
  void start_writeback() {
#ifdef __linux__
    constexpr int64_t kStep = int64_t{1} << 20;
    if (position_ - writeback_from_ < kStep) return;
    (void)::sync_file_range(fd_, writeback_from_, position_ - writeback_from_, SYNC_FILE_RANGE_WRITE);
    writeback_from_ = position_;
#endif
  }

  int fd_;
  int64_t position_ = 0;
  int64_t writeback_from_ = 0;
  bool closed_ = false;
};

}  // namespace

bool is_temporary_file_name(std::string_view name) {
  if (name.size() < 1 + kTempMarker.size() + kTempDigits || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kTempMarker.size() - kTempDigits);
  if (tail.substr(0, kTempMarker.size()) != kTempMarker) return false;
  for (char c : tail.substr(kTempMarker.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<AtomicFile> AtomicFile::create(const std::string& path, const std::string& failure_prefix, LinkPolicy links) {
  AtomicFile file;
  file.target_ = path;
  struct stat info {};
  bool exists = ::lstat(path.c_str(), &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    char* resolved = links == LinkPolicy::Follow ? ::realpath(path.c_str(), nullptr) : nullptr;
    if (resolved != nullptr) {
      file.target_ = resolved;
      std::free(resolved);
      exists = ::stat(file.target_.c_str(), &info) == 0;
    } else if (links == LinkPolicy::Follow) {
      // A link to nothing yet: writing through it creates its target.
      file.in_place_ = true;
    } else {
      exists = false;
    }
  }
  if (exists && S_ISDIR(info.st_mode)) return BrumoErr::Err(failure_prefix + strerror_text(EISDIR));
  if (exists && !S_ISREG(info.st_mode)) file.in_place_ = true;
  // A file its owner made read-only stays so, though its directory would
  // let a new file take its place.
  if (exists && S_ISREG(info.st_mode) && ::access(file.target_.c_str(), W_OK) != 0)
    return BrumoErr::Err(failure_prefix + strerror_text(errno));
  const fs::path target(file.target_);
  const std::string base = target.filename().native();
  if (base.empty() || base == "." || base == "..") file.in_place_ = true;

  if (file.in_place_) {
    file.writing_ = file.target_;
    file.fd_ = ::open(file.writing_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd_ < 0) return BrumoErr::Err(failure_prefix + strerror_text(errno));
    return file;
  }
  const std::string stem = "." + base.substr(0, kTempBaseMax) + std::string(kTempMarker);
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.writing_ = (target.parent_path() / (stem + random_hex())).native();
    // 0644 less the umask, as a file created in place would get.
    file.fd_ = ::open(file.writing_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file.fd_ >= 0 || errno != EEXIST) break;
  }
  if (file.fd_ < 0) return BrumoErr::Err(failure_prefix + strerror_text(errno));
  // A replaced file keeps its owner (where the process may give it) and
  // its permissions.
  if (exists) {
    (void)::fchown(file.fd_, info.st_uid, info.st_gid);
    ::fchmod(file.fd_, info.st_mode & 07777);
  }
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_),
      target_(std::move(other.target_)),
      writing_(std::move(other.writing_)),
      in_place_(other.in_place_),
      done_(other.done_) {
  other.fd_ = -1;
  other.done_ = true;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!done_ && !in_place_ && !writing_.empty()) ::unlink(writing_.c_str());
  done_ = true;
}

Status AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return os_err(EBADF);
  return write_all(fd_, bytes);
}

Status AtomicFile::commit() {
  if (fd_ < 0 || done_) return os_err(EBADF);
  if (!in_place_ && ::fsync(fd_) != 0) {
    const int code = errno;
    discard();
    return os_err(code);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int code = errno;
    discard();
    return os_err(code);
  }
  if (in_place_) {
    done_ = true;
    return Status();
  }
  if (::rename(writing_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    discard();
    return os_err(code);
  }
  done_ = true;
  sync_directory(target_);
  return Status();
}

Result<std::shared_ptr<arrow::io::OutputStream>> AtomicFile::arrow_stream() {
  if (fd_ < 0) return os_err(EBADF);
  return std::shared_ptr<arrow::io::OutputStream>(std::make_shared<DescriptorStream>(fd_));
}

Status append_to_file(const std::string& path, std::string_view bytes, const std::string& failure_prefix) {
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return BrumoErr::Err(failure_prefix + strerror_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return os_err(code);
  }
  Status written = write_all(fd, bytes);
  // What was there stays; a torn tail does not.
  if (!written.ok() && S_ISREG(info.st_mode)) (void)::ftruncate(fd, info.st_size);
  if (::close(fd) != 0 && written.ok()) written = os_err(errno);
  if (!written.ok() && !existed && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  return written;
}

}  // namespace brumo
