// UniqueFd: the owner of one file descriptor. It closes the descriptor on
// every way out unless it is released; it moves, never copies.
#pragma once

#include <string>
#include <utility>

namespace brumo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor opened read-only (and closed on exec), an open
  // interrupted by a signal tried again; invalid, with errno set, when the
  // file cannot be opened.
  static UniqueFd open_read_only(const std::string& path);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor, no longer owned.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds fd.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace brumo
