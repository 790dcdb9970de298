#include "builtins/system/log_fn_table.h"

#include "builtins/built_in_row.h"
#include "engine/log_facade.h"

namespace brumo {
namespace {

constexpr std::string_view kLoggerTarget = "brumo_op::logger";

// The message text is built whether or not the level is admitted; the
// record is handed over only when it is.
template <LogLevel Level>
Result<OmbraObj> log_at(Args args) {
  const std::string text = log_message(args[0]);
  log_record(Level, kLoggerTarget, text);
  return OmbraObj::null();
}

using enum BuiltinModule;

constexpr BuiltInRow kRows[] = {
    {".log.info", {"message"}, &log_at<LogLevel::Info>, Logger},
    {".log.warn", {"message"}, &log_at<LogLevel::Warn>, Logger},
    {".log.debug", {"message"}, &log_at<LogLevel::Debug>, Logger},
    {".log.error", {"message"}, &log_at<LogLevel::Error>, Logger},
};

// A String item's own text, any other item's display form.
std::string item_text(const OmbraObj& item) {
  if (const auto* s = item.get_if<Kind::String>()) return *s;
  return item.fmt();
}

}  // namespace

std::vector<std::string> log_message_parts(const MixedList& items) {
  std::vector<std::string> parts;
  parts.reserve(items.size());
  for (const auto& item : items) parts.push_back(item_text(item));
  return parts;
}

std::string log_message(const OmbraObj& message) {
  if (const auto* s = message.get_if<Kind::String>()) return *s;
  if (const auto* items = message.get_if<Kind::MixedList>()) {
    const auto parts = log_message_parts(*items);
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += ' ';
      text += parts[i];
    }
    return text;
  }
  return message.fmt();
}

const std::unordered_map<std::string, Func>& log_fn_table() {
  static const auto& table = *new std::unordered_map<std::string, Func>(fn_table(kRows));  // never destroyed
  return table;
}

}  // namespace brumo
