// Files replaced whole or not at all. The bytes go to a temporary file
// beside the target; once complete it is flushed to disk and renamed over
// the target. A write that fails, or a process killed half way, leaves the
// target as it was, and a failed write removes its temporary file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace arrow::io {
class OutputStream;
}

namespace brumo {

// What to do when the target is a symbolic link.
enum class LinkPolicy {
  Follow,   // replace the file the link leads to, as writing through it would
  Replace,  // replace the link itself, so nothing outside its directory changes
};

class AtomicFile {
 public:
  // Opens a temporary file beside `path`. A failure is "{failure_prefix}"
  // followed by the operating system's text. Targets that are no regular
  // files (devices, pipes) cannot be replaced: they are written in place.
  static Result<AtomicFile> create(const std::string& path, const std::string& failure_prefix,
                                   LinkPolicy links = LinkPolicy::Follow);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();  // removes the temporary file unless committed

  int fd() const { return fd_; }
  // The path the bytes go to until commit (the target when written in place).
  const std::string& writing_path() const { return writing_; }

  Status write(std::string_view bytes);
  // Flushes the file to disk and puts it in the target's place.
  Status commit();

  // An Arrow stream onto the same file; the file stays open after the
  // stream is closed.
  Result<std::shared_ptr<arrow::io::OutputStream>> arrow_stream();

 private:
  AtomicFile() = default;
  void discard();

  int fd_ = -1;
  std::string target_;
  std::string writing_;
  bool in_place_ = false;
  bool done_ = false;
};

// Temporary files of unfinished writes: "." + name + ".tmp-" + 8 hex
// digits. Loaders skip them.
bool is_temporary_file_name(std::string_view name);

// Appends to `path` (creating it); a failed append cuts the file back to
// its former length.
Status append_to_file(const std::string& path, std::string_view bytes, const std::string& failure_prefix);

}  // namespace brumo
