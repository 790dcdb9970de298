#include "engine/log_facade.h"

#include <atomic>

namespace brumo {
namespace {
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

LogSink set_log_sink(LogSink sink) { return g_sink.exchange(sink); }

bool log_enabled() { return g_sink.load() != nullptr; }

void log_record(LogLevel level, std::string_view target, const std::string& text) {
  if (LogSink sink = g_sink.load()) sink(level, target, text);
}

}  // namespace brumo
