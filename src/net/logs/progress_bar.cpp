/*
 * Keeps a position and a length and redraws one terminal line from them. Every output path checks
 * enabled_, set once at construction, so without a terminal the calls only update numbers.
 */
#include "net/logs/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace brumo {
namespace {

constexpr int kBarWidth = 100;
constexpr const char* kSpinner = "|/-\\";

}  // namespace

ProgressBar::ProgressBar(int64_t length)
    : length_(length), enabled_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  // An abandoned bar leaves the cursor on a fresh line.
  if (enabled_ && !finished_) std::fputc('\n', stderr);
}

void ProgressBar::inc(int64_t n) {
  pos_ += n;
  draw(false);
}

// Takes effect at the next draw. The frame replay sets the consumed count just before finish, so a
// log that ends early still shows a full bar.
void ProgressBar::set_length(int64_t length) { length_ = length; }

void ProgressBar::finish() {
  if (finished_) return;
  // The last draw must come before finished_ is set, since draw does nothing afterwards.
  draw(true);
  if (enabled_) std::fputc('\n', stderr);
  finished_ = true;
}

void ProgressBar::draw(bool force) {
  if (!enabled_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  // A negative or zero length shows an empty bar rather than dividing by it.
  const double done = length_ > 0 ? static_cast<double>(pos_) / static_cast<double>(length_) : 0.0;
  // Position 3 of length 8 gives 0.375, so 37 marks and 63 dashes; a position past the length
  // stays at 100.
  const int filled = done <= 0 ? 0 : done >= 1 ? kBarWidth : static_cast<int>(done * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  std::fprintf(stderr, "\r[%02lld:%02lld:%02lld] \x1b[32m%c\x1b[0m [\x1b[36m%s\x1b[0m] %7lld/%7lld",
               static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
               static_cast<long long>(secs % 60), kSpinner[spin_++ % 4], bar.c_str(), static_cast<long long>(pos_),
               static_cast<long long>(length_));
  std::fflush(stderr);
}

}  // namespace brumo
