/*
 * Saves one value to a file and loads it back, with serde9 doing the encoding. Saving serializes
 * first, then writes the segments in order and commits; loading reads the file into memory and
 * decodes from offset 0. Both check argument types first and refuse a path with a NUL byte, where
 * a C string would end.
 */
#include "wire/binary_value_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "base/os_error_text.h"
#include "value/arg_type.h"
#include "wire/serde9.h"

namespace brumo::wire {
namespace {

// Callers pass errno as an argument, so it is read before the descriptor's close can change it.
BrumoErr os_err(const char* what, const std::string& path, int code) {
  return BrumoErr::Err(std::string("failed to ") + what + " '" + path + "': " + strerror_text(code));
}

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<OmbraObj> wbin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Args}));
  const std::string path = arg_text(args[0]);
  if (path.find('\0') != std::string::npos) return BrumoErr::Err("failed to create file: the path holds a NUL byte");
  // Done before the file is created, so a value that cannot be serialized fails without touching
  // the path.
  BRUMO_ASSIGN_OR_RETURN(auto segments, serde9::serialize(args[1], /*compress=*/true));
  BRUMO_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path, "failed to create file '" + path + "': "));
  for (const auto& segment : segments) {
    Status written = file.write(std::string_view(reinterpret_cast<const char*>(segment->data()),
                                                 static_cast<size_t>(segment->size())));
    if (!written.ok()) return BrumoErr::Err("failed to write to file '" + path + "': " + written.error().message());
  }
  // Comes after the last segment; a failed write returns before reaching it.
  Status committed = file.commit();
  if (!committed.ok()) return BrumoErr::Err("failed to write to file '" + path + "': " + committed.error().message());
  return args[0];
}

Result<OmbraObj> rbin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym}));
  const std::string path = arg_text(args[0]);
  if (path.find('\0') != std::string::npos) return BrumoErr::Err("failed to open file: the path holds a NUL byte");
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return os_err("open file", path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return os_err("get file size", path, errno);
  // The size is fixed here: bytes appended to the file later are not read.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // A read may return less than asked: if 6 of 10 bytes arrive, the next call asks for 4 at offset
  // 6. An empty file skips the loop.
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_err("read file", path, errno);
    if (n == 0) return os_err("read file", path, EIO);  // the file shrank under us
    done += static_cast<size_t>(n);
  }
  uint64_t pos = 0;
  return serde9::deserialize(bytes, pos);
}

}  // namespace brumo::wire
