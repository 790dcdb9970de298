// Replaying a message log: frames from a start position to an end index are
// evaluated again (optionally only those of some tables) or collected.
// Damage is survived: a torn end stops quietly, an undecodable frame is
// reported and skipped.
#include "net/logs/log_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "engine/log_facade.h"
#include "net/handles/tcp_stream.h"
#include "net/logs/log_file.h"
#include "net/logs/progress_bar.h"
#include "value/arg_type.h"
#include "wire/le_bytes.h"
#include "wire/serde9.h"

namespace brumo {
namespace {

void log_error(const std::string& text) { log_record(LogLevel::Error, kCorehostLogTarget, text); }

enum class Decoded { Value, Error, Abnormal };

// The record of one frame; an exception escaping the decoder (memory
// running out on a hostile length) is kept apart from a refused record.
Decoded decode_frame(const std::vector<uint8_t>& payload, OmbraObj& value, std::string& error) {
  try {
    uint64_t pos = 0;
    auto decoded = wire::serde9::deserialize(payload, pos);
    if (!decoded.ok()) {
      error = decoded.error().message();
      return Decoded::Error;
    }
    value = std::move(*decoded);
    return Decoded::Value;
  } catch (const std::exception&) {
    return Decoded::Abnormal;
  }
}

// Item 1 of an update message, or "" for a shorter one.
Result<std::string> table_of(const OmbraObj& message) {
  BRUMO_ASSIGN_OR_RETURN(MixedList items, message.to_items());
  if (items.size() < 2) return std::string();
  BRUMO_ASSIGN_OR_RETURN(std::string_view name, items[1].as_str());
  return std::string(name);
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

Result<std::vector<std::string>> table_name_list(const OmbraObj& value) {
  if (value.is(Kind::Null)) return std::vector<std::string>();
  if (value.is(Kind::MixedList)) {
    std::vector<std::string> names;
    for (const auto& item : value.get<Kind::MixedList>()) {
      BRUMO_ASSIGN_OR_RETURN(std::string_view name, item.as_str());
      names.emplace_back(name);
    }
    return names;
  }
  BRUMO_ASSIGN_OR_RETURN(auto views, value.to_str_list());
  return std::vector<std::string>(views.begin(), views.end());
}

namespace {

// A message log read frame by frame: the file, plain or gzip-compressed,
// past its header.
class FrameReader {
 public:
  struct Head {
    uint64_t length;  // of the payload
    uint64_t stamp;   // the frame's time
  };

  explicit FrameReader(UniqueFd file) : file_(std::move(file)), plain_(file_.get()) {}

  // Reads up to the first frame; an empty file has none.
  Status open() {
    const off_t size = ::lseek(file_.get(), 0, SEEK_END);
    if (size < 0) return BrumoErr::Err(os_error_text(errno));
    if (size == 0) return {};
    if (::lseek(file_.get(), 0, SEEK_SET) < 0) return BrumoErr::Err(os_error_text(errno));
    uint8_t magic[2];
    BRUMO_TRY(read_exact(plain_, magic));
    if (::lseek(file_.get(), 0, SEEK_SET) < 0) return BrumoErr::Err(os_error_text(errno));
    if (magic[0] == 0x1F && magic[1] == 0x8B) gzip_ = make_gzip_source(file_.get());
    uint8_t header[8];
    BRUMO_TRY(read_exact(source(), header));
    if (wire::load_le<uint64_t>(header) != kLogMagic) return BrumoErr::Err("not a sequence file");
    has_frames_ = true;
    return {};
  }

  // The next frame's head; none at the end of the log, where a head is torn
  // or a length is zero.
  std::optional<Head> next() {
    uint8_t head[16];
    if (!has_frames_ || !read_exact(source(), head).ok()) return std::nullopt;
    const Head h{wire::load_le<uint64_t>(head), wire::load_le<uint64_t>(head + 8)};
    if (h.length == 0) return std::nullopt;
    return h;
  }

  LogSource& source() { return gzip_ ? *gzip_ : static_cast<LogSource&>(plain_); }
  bool empty() const { return !has_frames_; }

 private:
  UniqueFd file_;
  FdSource plain_;
  std::unique_ptr<LogSource> gzip_;
  bool has_frames_ = false;
};

}  // namespace

Result<OmbraObj> HostCore::replay(const std::string& path, int64_t start, int64_t end, int64_t start_time,
                                  const std::vector<std::string>& tables, bool eval, int64_t handle) {
  UniqueFd file = UniqueFd::open_read_only(path);
  if (!file.valid()) return BrumoErr::Err(os_error_text(errno));
  FrameReader frames(std::move(file));
  BRUMO_TRY(frames.open());
  if (frames.empty()) return OmbraObj::i64(0);

  ProgressBar progress(end);
  const bool has_hook = get_hook(HookKind::BadMsg).has_value();
  MixedList collected;
  int64_t i = 0;  // frames consumed: every pass that goes on to the next frame counts one
  int64_t n = 0;  // frames at or past the start whose payload was read
  for (; i < end; ++i, progress.inc(1)) {
    const std::optional<FrameReader::Head> head = frames.next();
    if (!head) break;
    if ((start_time > 0 && static_cast<int64_t>(head->stamp) < start_time) || i < start) {
      auto skipped = skip_bytes(frames.source(), head->length);
      if (!skipped.ok()) {
        log_warn("torn skip at index " + std::to_string(i) + ": " + skipped.error().message() +
                 " \u2014 stopping replay at last good frame");
        break;
      }
      if (*skipped < head->length) {
        log_warn("torn skip at index " + std::to_string(i) + " \u2014 stopping replay at last good frame");
        break;
      }
      continue;
    }
    ++n;
    auto payload = read_payload(frames.source(), head->length);
    if (!payload.ok()) {
      log_warn("torn frame at index " + std::to_string(i) + ": " + payload.error().message() +
               " \u2014 stopping replay at last good frame");
      break;
    }
    OmbraObj value;
    std::string error;
    switch (decode_frame(*payload, value, error)) {
      case Decoded::Abnormal:
        log_warn("corrupt frame at index " + std::to_string(i) + " caused panic \u2014 skipping and continuing");
        (void)run_bad_msg_hook(i, "deserialize panic", &*payload);
        continue;
      case Decoded::Error:
        log_warn("corrupt frame at index " + std::to_string(i) + ": " + error + " \u2014 skipping and continuing");
        (void)run_bad_msg_hook(i, error, &*payload);
        continue;
      case Decoded::Value: break;
    }
    if (!eval) {
      collected.push_back(std::move(value));
      continue;
    }
    if (!tables.empty()) {
      BRUMO_ASSIGN_OR_RETURN(std::string table, table_of(value));
      if (!listed(tables, table)) continue;
    }
    Stack stack = Stack::for_handle(handle);
    auto applied = this->eval(stack, value, "");
    if (!applied.ok()) {
      const std::string text = applied.error().message();
      log_error("failed to replay " + std::to_string(n) + " message, error: " + text);
      (void)run_bad_msg_hook(i, text, &*payload);
      if (!has_hook) return applied.error();
    }
  }
  progress.set_length(i);
  progress.finish();
  if (!eval) return OmbraObj::list(std::move(collected));
  return OmbraObj::i64(n);
}

Result<OmbraObj> replay_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args.subspan(0, 1), {ArgType::StrSym}));
  const std::string path(*args[0].as_str());
  int64_t start = 0;
  int64_t start_time = 0;
  if (args[1].is(Kind::I64)) {
    start = args[1].get<Kind::I64>();
  } else if (args[1].is(Kind::Timestamp)) {
    start_time = args[1].get<Kind::Timestamp>();
  } else {
    return BrumoErr::Err("expect timestamp or i64 for 'start' parameter, got '" + type_name(args[1]) + "'");
  }
  BRUMO_ASSIGN_OR_RETURN(int64_t end, args[2].to_i64());
  BRUMO_ASSIGN_OR_RETURN(std::vector<std::string> tables, table_name_list(args[3]));
  if (!args[4].is(Kind::Boolean)) return BrumoErr::MismatchedTypeErr("bool", type_name(args[4]));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, args[5].to_i64());
  return core->replay(path, start, end, start_time, tables, args[4].get<Kind::Boolean>(), handle);
}

}  // namespace brumo
