// A terminal progress bar for long replays. It draws on standard error
// only when that is a terminal, at most ten times a second, so replays run
// from scripts and tests print nothing.
#pragma once

#include <chrono>
#include <cstdint>

namespace brumo {

class ProgressBar {
 public:
  explicit ProgressBar(int64_t length);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void inc(int64_t n);
  void set_length(int64_t length);
  // Draws the final state and ends the line; later calls do nothing.
  void finish();

 private:
  void draw(bool force);

  int64_t length_;
  int64_t pos_ = 0;
  bool enabled_;
  bool finished_ = false;
  unsigned spin_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace brumo
