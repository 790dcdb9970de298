// Replaying a q message log: the q-encoded update messages of a publisher's
// ".data" file, found through its ".size" file, applied from a start index
// on. Unlike the brumo replay it is strict: the first bad message ends it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "engine/log_facade.h"
#include "net/handles/tcp_stream.h"
#include "net/logs/log_replay.h"
#include "net/logs/log_source.h"
#include "net/logs/progress_bar.h"
#include "value/arg_type.h"
#include "wire/le_bytes.h"
#include "wire/q_decoder.h"

namespace brumo {
namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Result<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  const UniqueFd file = UniqueFd::open_read_only(path);
  if (!file.valid()) return BrumoErr::EvalErr(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return BrumoErr::EvalErr(os_error_text(errno));
  FdSource source(file.get());
  // The size is taken once from fstat; a file that shrinks before it is read gives an error, not a
  // short result.
  auto bytes = read_payload(source, static_cast<uint64_t>(st.st_size));
  if (!bytes.ok()) return BrumoErr::EvalErr(bytes.error().message());
  return bytes;
}

BrumoErr too_short() { return BrumoErr::Err("update message is too short"); }

}  // namespace

// Walks the q encoding only as far as needed: byte 0 is the list type, bytes 2 to 5 the item count
// and byte 6 the type of the first item. That item is stepped over to find where the second, the
// table name, begins. Each length check comes before the bytes it covers are read.
Result<std::string> parse_update_message(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return too_short();
  if (bytes[0] != 0) return BrumoErr::Err("Expected mixed list message, got type " + std::to_string(bytes[0]));
  if (bytes.size() < 6) return too_short();
  const uint32_t count = wire::load_le<uint32_t>(&bytes[2]);
  if (count != 3)
    return BrumoErr::Err("Expected mixed list message with 3 items, got " + std::to_string(count) + " items");
  if (bytes.size() < 7) return too_short();
  uint64_t item1 = 0;
  // A char vector: type, attribute, a four-byte length at 8, then the text from 12. The text "upd"
  // puts the next item at 15. The sum is made in 64 bits, so a huge length cannot wrap past the
  // check.
  if (bytes[6] == 10) {
    if (bytes.size() < 12) return too_short();
    item1 = 12 + static_cast<uint64_t>(wire::load_le<uint32_t>(&bytes[8]));
    if (item1 > bytes.size()) return too_short();
  } else if (bytes[6] == 245) {
    auto zero = std::find(bytes.begin() + 7, bytes.end(), uint8_t{0});
    if (zero == bytes.end()) return too_short();
    item1 = static_cast<uint64_t>(zero - bytes.begin()) + 1;
  } else {
    return BrumoErr::Err("The first item is not a (symbol|string)");
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj table, wire::decode_q_object(bytes, item1, false));
  if (!table.is(Kind::String) && !table.is(Kind::Symbol)) return BrumoErr::MismatchedTypeErr("str", type_name(table));
  return std::string(*table.as_str());
}

Result<OmbraObj> HostCore::replay_q(const std::string& path, int64_t start, int64_t end,
                                    const std::vector<std::string>& tables, int64_t handle) {
  if (end == 0) {
    log_info("no messages to replay");
    return OmbraObj::i64(0);
  }
  BRUMO_ASSIGN_OR_RETURN(std::vector<uint8_t> size_file, read_whole_file(replace_all(path, ".data", ".size")));
  // One four-byte size per message; a partial entry at the end is dropped, so 10 bytes count as 2
  // messages.
  const int64_t total = static_cast<int64_t>(size_file.size() / 4);
  log_info("total messages length on disk: " + std::to_string(total));
  if (start > total) {
    log_info("already loaded all messages, no messages to replay");
    return OmbraObj::i64(0);
  }
  log_info("replaying messages log from " + std::to_string(start + 1) + " to " +
           std::to_string(end));
  const int64_t last = std::min(end, total);
  // Valid only for k from 0 to total - 1, which both loops below keep to.
  auto size_at = [&](int64_t k) { return static_cast<uint64_t>(wire::load_le<uint32_t>(&size_file[static_cast<size_t>(k) * 4])); };
  // The first message starts at byte 8, and the sizes before start are added to that: with sizes
  // 100 and 40, start 2 begins at 148.
  uint64_t offset = 8;
  for (int64_t k = 0; k < start; ++k) offset += size_at(k);
  // A negative handle becomes a huge unsigned value and is refused here too.
  if (static_cast<uint64_t>(handle) >= kTickCounters) return BrumoErr::HandleOutOfRangeErr(handle, kTickCounters);
  // A copy taken before the loop, so ticks made by the replayed messages do not move the
  // threshold.
  BRUMO_ASSIGN_OR_RETURN(int64_t applied, get_tick_count(static_cast<uint64_t>(handle)));

  const UniqueFd file = UniqueFd::open_read_only(path);
  if (!file.valid()) return BrumoErr::EvalErr(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return BrumoErr::EvalErr(os_error_text(errno));
  if (offset > static_cast<uint64_t>(INT64_MAX) || ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return BrumoErr::EvalErr(os_error_text(errno ? errno : EINVAL));
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  FdSource source(file.get());
  ProgressBar progress(static_cast<int64_t>(static_cast<uint64_t>(last) - static_cast<uint64_t>(start)));
  uint64_t position = offset;
  uint64_t read_count = 0;
  // Numbers the messages that pass the table filter, counting up from start, while k numbers all
  // messages in the file.
  int64_t p = start;
  // The unsigned comparisons give negative arguments a meaning: a negative end is larger than any
  // index, so total ends the loop, and a negative start runs no pass at all.
  for (int64_t k = start; static_cast<uint64_t>(k) < static_cast<uint64_t>(last) &&
                          static_cast<uint64_t>(k) < static_cast<uint64_t>(total);
       ++k) {
    const uint64_t size = size_at(k);
    // A size beyond the file's end is a failed read, not an allocation.
    if (position > file_size || size > file_size - position) return BrumoErr::EvalErr(kEndOfFileText);
    auto bytes = read_payload(source, size);
    if (!bytes.ok()) return BrumoErr::EvalErr(bytes.error().message());
    position += size;
    if (++read_count % 100 == 0) progress.inc(100);
    // The name is parsed before the filter, so a malformed message ends the replay even when its
    // table might not be wanted.
    BRUMO_ASSIGN_OR_RETURN(std::string table, parse_update_message(*bytes));
    // The payload has already been read, so the source stands at the next message; p stays as it
    // is.
    if (!tables.empty() && std::find(tables.begin(), tables.end(), table) == tables.end()) continue;
    // Messages below the handle's count are passed over without being evaluated. With start 0, a
    // count of 3 and five matching messages, p 0 to 2 are skipped, 3 and 4 are evaluated, and the
    // result is 5 - 3 = 2.
    if (static_cast<uint64_t>(p) >= static_cast<uint64_t>(applied)) {
      uint64_t pos = 0;
      BRUMO_ASSIGN_OR_RETURN(OmbraObj message, wire::decode_q_object(*bytes, pos, false));
      Stack stack = Stack::for_handle(handle);
      auto done = eval(stack, message, "");
      if (!done.ok()) {
        log_record(LogLevel::Error, kCorehostLogTarget,
                   "failed to replay " + std::to_string(size) + " message, error: " + done.error().message());
        // Messages evaluated before the failing one are not undone here.
        return done.error();
      }
    }
    ++p;
  }
  progress.finish();
  // When the count is still ahead of p, nothing was evaluated and the result is 0 rather than
  // negative.
  const int64_t reached = applied > p ? 0 : static_cast<int64_t>(static_cast<uint64_t>(p) - static_cast<uint64_t>(applied));
  log_info("replayed " + std::to_string(reached) + " messages after filtering");
  return OmbraObj::i64(reached);
}

Result<OmbraObj> replay_q_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args.subspan(0, 1), {ArgType::StrSym}));
  const std::string path(*args[0].as_str());
  int64_t start = 0;
  if (args[1].is(Kind::Timestamp)) {
    // The last message written at or before the time (the first when
    // every one is later), by the ascending ".time" file, compared as
    // unsigned counts.
    BRUMO_ASSIGN_OR_RETURN(std::vector<uint8_t> times, read_whole_file(replace_all(path, ".data", ".time")));
    const auto when = static_cast<uint64_t>(args[1].get<Kind::Timestamp>());
    // Each round halves the range, and base moves only to an entry not later than the time. For
    // times 10, 20, 30 and time 25, mid 1 is taken and mid 2 refused, so start is 1. Among equal
    // times the last wins, and an empty file gives 0.
    size_t base = 0, size = times.size() / 8;
    while (size > 1) {
      const size_t half = size / 2, mid = base + half;
      if (wire::load_le<uint64_t>(&times[mid * 8]) <= when) base = mid;
      size -= half;
    }
    start = static_cast<int64_t>(base);
  } else if (args[1].is(Kind::I64)) {
    start = args[1].get<Kind::I64>();
  } else {
    return BrumoErr::EvalErr("expect timestamp or i64 for 'start' parameter, got '" + type_name(args[1]) + "'");
  }
  BRUMO_ASSIGN_OR_RETURN(int64_t end, args[2].to_i64());
  BRUMO_ASSIGN_OR_RETURN(std::vector<std::string> tables, table_name_list(args[3]));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, args[4].to_i64());
  return core->replay_q(path, start, end, tables, handle);
}

}  // namespace brumo
