/*
 * Reads, writes, probes and removes files by path. Each operation first refuses a path with a NUL
 * byte, and failures of the direct system calls are reported from errno.
 */
#include "query/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "query/columnar_files.h"
#include "syntax/utf8_text.h"

namespace brumo::query {
namespace {

// Call this straight after the failing system call, before another call can overwrite errno.
BrumoErr os_err() { return BrumoErr::Err(os_error_text(errno)); }

}  // namespace

Status check_path_text(const std::string& path) {
  if (path.find('\0') != std::string::npos) return BrumoErr::Err("file name contained an unexpected NUL byte");
  return Status();
}

Result<std::string> read_text_file(const std::string& path) {
  BRUMO_TRY(check_path_text(path));
  const UniqueFd file = UniqueFd::open_read_only(path);
  if (!file.valid()) return os_err();
  std::string content;
  char buf[1 << 16];
  for (;;) {
    // A read may return less than the buffer holds, so the loop runs until it returns 0.
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered data; it is simply tried again.
      if (errno == EINTR) continue;
      return os_err();
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  // The check waits for the whole content because a multi-byte character can straddle two
  // 65536-byte reads.
  if (first_invalid_utf8(content) != std::string::npos)
    return BrumoErr::Err("stream did not contain valid UTF-8");
  return content;
}

Status write_text_file(const std::string& path, const std::string& text, bool append) {
  BRUMO_TRY(check_path_text(path));
  if (append) return append_to_file(path, text, "");
  BRUMO_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path, ""));
  BRUMO_TRY(file.write(text));
  // The replacement takes effect at this commit; a failed write returns before reaching it.
  return file.commit();
}

Result<bool> path_exists(const std::string& path) {
  BRUMO_TRY(check_path_text(path));
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == EACCES) return true;
  // ENOTDIR means that a component used as a directory is something else.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return os_err();
}

Status delete_file(const std::string& path) {
  BRUMO_TRY(check_path_text(path));
  if (::unlink(path.c_str()) != 0) return os_err();
  return Status();
}

}  // namespace brumo::query
