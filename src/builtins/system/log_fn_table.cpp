#include "builtins/system/log_fn_table.h"

#include "engine/log_facade.h"

namespace brumo {
namespace {

constexpr std::string_view kLoggerTarget = "brumo_op::logger";

constexpr char kInfo[] = ".log.info";
constexpr char kWarn[] = ".log.warn";
constexpr char kDebug[] = ".log.debug";
constexpr char kError[] = ".log.error";

// The message text is built whether or not the level is admitted; the
// record is handed over only when it is.
template <LogLevel Level>
Result<OmbraObj> log_at(Args args) {
  const std::string text = log_message(args[0]);
  log_record(Level, kLoggerTarget, text);
  return OmbraObj::null();
}

std::unordered_map<std::string, Func> build() {
  std::unordered_map<std::string, Func> table;
  table.emplace(kInfo, Func::new_built_in(kInfo, &log_at<LogLevel::Info>, 1, {"message"}));
  table.emplace(kWarn, Func::new_built_in(kWarn, &log_at<LogLevel::Warn>, 1, {"message"}));
  table.emplace(kDebug, Func::new_built_in(kDebug, &log_at<LogLevel::Debug>, 1, {"message"}));
  table.emplace(kError, Func::new_built_in(kError, &log_at<LogLevel::Error>, 1, {"message"}));
  return table;
}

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
  static const auto& table = *new std::unordered_map<std::string, Func>(build());  // never destroyed
  return table;
}

}  // namespace brumo
