// .os.system: a program started directly (no shell, no quoting or
// expansion) with the command's words as its arguments; its standard output
// comes back as text, its exit status and standard error are dropped.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builtins/system/system_builtins.h"
#include "base/os_error_text.h"
#include "syntax/utf8_text.h"
#include "value/arg_type.h"

extern char** environ;

namespace brumo::system {
namespace {

// Words separated by runs of White_Space characters.
std::vector<std::string> command_line_split(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    if (const size_t blank = whitespace_len(text, pos); blank > 0) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      pos += blank;
      continue;
    }
    const size_t len = std::max<size_t>(1, utf8_char_len(text, pos));
    word.append(text.substr(pos, len));
    pos += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Invalid UTF-8 byte sequences replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t bad = first_invalid_utf8(std::string_view(bytes).substr(pos));
    if (bad == std::string_view::npos) {
      out.append(bytes, pos, std::string::npos);
      break;
    }
    out.append(bytes, pos, bad);
    out += "\xEF\xBF\xBD";
    pos += bad + 1;
  }
  return out;
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

BrumoErr os_error(int code) { return BrumoErr::Err(strerror_text(code)); }

}  // namespace

Result<OmbraObj> os_system(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Str}));
  const auto words = command_line_split(args[0].get<Kind::String>());
  if (words.empty()) return BrumoErr::Err("Empty cmd");
  for (const auto& w : words)
    if (w.find('\0') != std::string::npos) return BrumoErr::Err("the command holds a NUL character");

  Pipe out, err;
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) return os_error(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return os_error(spawned);
  out.close_end(1);
  err.close_end(1);

  // Both streams are drained together, so a program that fills its error
  // pipe never blocks while we wait on its output.
  std::string output;
  char buffer[65536];
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 0) output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return OmbraObj::string(valid_utf8(output));
}

}  // namespace brumo::system
