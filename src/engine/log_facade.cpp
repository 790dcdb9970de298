/*
 * Filters log records by level and passes them to one process-wide sink. The sink pointer and the
 * threshold are separate atomics, so threads can log and reconfigure without a lock; log_record
 * tests the level before it looks for a sink or scans the text.
 */
#include "engine/log_facade.h"

#include <atomic>

#include "base/credential_mask.h"

namespace brumo {
namespace {

std::atomic<LogSink> g_sink{nullptr};
// The maximum level as its position in LogLevel; -1 when logging is off.
std::atomic<int> g_max_level{static_cast<int>(LogLevel::Debug)};

// Error is 0, so a stored -1 admits no level.
bool admitted(LogLevel level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

}  // namespace

LogSink set_log_sink(LogSink sink) { return g_sink.exchange(sink); }

LogSink log_sink() { return g_sink.load(); }

void set_log_max_level(std::optional<LogLevel> level) {
  g_max_level.store(level ? static_cast<int>(*level) : -1, std::memory_order_relaxed);
}

std::optional<LogLevel> log_max_level() {
  const int level = g_max_level.load(std::memory_order_relaxed);
  if (level < 0) return std::nullopt;
  return static_cast<LogLevel>(level);
}

bool log_enabled(LogLevel level) { return g_sink.load() != nullptr && admitted(level); }

void log_record(LogLevel level, std::string_view target, const std::string& text) {
  if (!admitted(level)) return;
  // Loaded once, so a sink removed meanwhile cannot lead to a null call; a replaced sink may still
  // receive a record already under way.
  LogSink sink = g_sink.load();
  if (sink == nullptr) return;
  // Records never show a handle's password.
  if (text.find("://") != std::string::npos)
    sink(level, target, mask_credentials(text));
  else
    sink(level, target, text);
}

}  // namespace brumo
