// The engine's log records: a level, a target (the module that writes) and a
// text. The engine installs no sink of its own; records go to whatever sink
// the host installs, and are dropped when there is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brumo {

enum class LogLevel { Error, Warn, Info, Debug };

inline constexpr std::string_view kCorehostLogTarget = "brumo_core::corehost";

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view text);

// Replaces the sink (nullptr removes it); returns the previous one.
LogSink set_log_sink(LogSink sink);
LogSink log_sink();
// The most verbose level handed to the sink, process-wide: a record of a
// later level (error < warn < info < debug) is dropped; none drops every
// record. Every level passes at first.
void set_log_max_level(std::optional<LogLevel> level);
std::optional<LogLevel> log_max_level();
// Whether a record of the level would reach a sink: callers skip building
// texts nobody reads.
bool log_enabled(LogLevel level);
void log_record(LogLevel level, std::string_view target, const std::string& text);

inline void log_warn(const std::string& text) { log_record(LogLevel::Warn, kCorehostLogTarget, text); }
inline void log_info(const std::string& text) { log_record(LogLevel::Info, kCorehostLogTarget, text); }
inline void log_debug(const std::string& text) { log_record(LogLevel::Debug, kCorehostLogTarget, text); }

}  // namespace brumo
