// Requests over handles. A request holds its handle's stream lock from the
// first byte written until the answer is read, and never holds the table
// lock meanwhile: it takes a reference to the stream under the table's
// read lock, releases the table, then locks the stream.
#include <chrono>
#include <functional>
#include <map>

#include "engine/host_core.h"
#include "eval/worker_pool.h"
#include "net/handles/handle.h"
#include "net/handles/pool_runner.h"
#include "net/listener/peer_protocol.h"
#include "wire/brumo_message.h"
#include "wire/le_bytes.h"
#include "wire/q_message.h"

namespace brumo {
namespace {

struct Target {
  std::shared_ptr<HandleStream> stream;
  bool is_local = false;
  IpcType ipc_type = IpcType::Brumo;
  ConnType table_kind = ConnType::New;
};

bool is_text(const OmbraObj& v) { return v.is(Kind::String) || v.is(Kind::Symbol); }

Status check_network_message(const OmbraObj& message) {
  if (is_text(message) || message.is(Kind::MixedList)) return {};
  return BrumoErr::MismatchedTypeErr("sym|str|mixedList", type_name(message));
}

// Encodes the message for the protocol. Nothing is written unless the
// whole message encodes; a write failure is reported as `wrote = false`.
struct Sent {
  Status status;
  bool write_failed = false;
};

Sent send_message(IpcStream& stream, const Target& target, const OmbraObj& message, wire::MessageType type) {
  if (target.ipc_type == IpcType::Brumo) {
    auto segments = wire::serde9::serialize(message, !target.is_local);
    if (!segments.ok()) return {std::move(segments).error(), false};
    auto written = wire::write_brumo_header(stream, *segments, type);
    return {written, !written.ok()};
  }
  auto sent = wire::write_q_message(stream, message, type, target.is_local, &pool_runner());
  if (!sent.refused.ok()) return {std::move(sent.refused), false};
  return {sent.written, !sent.written.ok()};
}

const char* message_type_name(uint8_t type) { return type == 0 ? "Async" : type == 1 ? "Sync" : "Response"; }

// The caller waits on the answer: its reads poll this long before the
// thread sleeps, which spares a wake-up when the peer answers at once.
constexpr std::chrono::microseconds kAnswerPoll{500};

Result<OmbraObj> read_answer(IpcStream& stream, IpcType ipc_type) {
  PollingReads polling(stream, kAnswerPoll);
  const size_t size = ipc_type == IpcType::Brumo ? wire::kBrumoHeaderSize : wire::kQHeaderSize;
  uint8_t head[16] = {};
  BRUMO_TRY(stream.read_exact({head, size}));
  const uint8_t type = head[1];
  if (type > 2) return BrumoErr::EvalErr("expected response, got " + std::to_string(type));
  uint64_t body = 0;
  Result<OmbraObj> value = OmbraObj::null();
  if (ipc_type == IpcType::Brumo) {
    body = wire::load_le<uint64_t>(head + 8);
    if (body > kMaxRequestBytes) return BrumoErr::DeserializationErr("answer of " + std::to_string(body) + " bytes is over the limit");
    value = wire::read_brumo_message(stream, body);
  } else {
    const uint64_t total = wire::load_le<uint32_t>(head + 4) + (uint64_t{head[3]} << 32);
    if (total < wire::kQHeaderSize)
      return BrumoErr::DeserializationErr("q message: total length " + std::to_string(total) + " is below the header's 8 bytes");
    body = total - wire::kQHeaderSize;
    if (body > kMaxRequestBytes) return BrumoErr::DeserializationErr("answer of " + std::to_string(body) + " bytes is over the limit");
    value = wire::read_q_message(stream, body, head[2], &pool_runner());
  }
  if (!value.ok()) return value;
  if (type != static_cast<uint8_t>(wire::MessageType::Response))
    return BrumoErr::EvalErr(std::string("expected response, got ") + message_type_name(type));
  return value;
}

Status write_line(IpcStream& stream, std::string_view text) {
  BRUMO_TRY(stream.write_fmt(text));
  return stream.write_fmt("\n");
}

// One log frame: payload length, write time, the value record.
Result<OmbraObj> write_frame(IpcStream& stream, const wire::serde9::Segments& segments) {
  const uint64_t length = wire::serde9::segments_size(segments);
  uint8_t field[8];
  wire::store_le(field, length);
  BRUMO_TRY(stream.write_all(field));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  wire::store_le(field, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  BRUMO_TRY(stream.write_all(field));
  for (const auto& s : segments) BRUMO_TRY(stream.write_all({s->data(), static_cast<size_t>(s->size())}));
  return OmbraObj::i64(static_cast<int64_t>(length));
}

// Applying a number to a value that no handle kind accepts names the value
// first; a message that could be sent names the missing handle.
BrumoErr refused_without_handle(BrumoErr missing, const OmbraObj& message) {
  auto checked = check_network_message(message);
  return checked.ok() ? std::move(missing) : checked.error();
}

constexpr uint8_t kLogHeader[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// The handle's stream and what the table says of it, or InvalidHandleErr.
static Result<Target> find_target(const std::map<int64_t, std::shared_ptr<Handle>>& handles, int64_t num) {
  auto it = handles.find(num);
  if (it == handles.end() || !it->second->stream) return BrumoErr::InvalidHandleErr(num);
  return Target{it->second->stream, it->second->is_local, it->second->ipc_type, it->second->conn_type};
}

Result<OmbraObj> HostCore::sync_call(int64_t num, const OmbraObj& message) {
  Target target;
  {
    std::shared_lock guard(handles_lock_);
    auto found = find_target(handles_, num);
    if (!found.ok()) return refused_without_handle(found.error(), message);
    target = std::move(*found);
  }
  Result<OmbraObj> result = OmbraObj::null();
  ConnType table_kind;
  // A request refused before it touched the stream leaves the table's
  // word on the handle alone (a dead inbound connection stays listed as
  // disconnected).
  bool update_table = true;
  {
    std::lock_guard stream_guard(target.stream->lock);
    ConnType kind = target.stream->conn_type;
    table_kind = kind;
    // The stream of an inbound connection that has ended is gone; only its
    // kind is left, which no request is sent on.
    IpcStream* open = target.stream->stream.get();
    switch (open != nullptr ? kind : ConnType::Incoming) {
      case ConnType::Outgoing: {
        if (auto checked = check_network_message(message); !checked.ok()) {
          result = checked.error();
          break;
        }
        Sent sent = send_message(*open, target, message, wire::MessageType::Sync);
        if (sent.write_failed) kind = table_kind = ConnType::Disconnected;
        result = sent.status.ok() ? read_answer(*open, target.ipc_type) : Result<OmbraObj>(sent.status.error());
        break;
      }
      case ConnType::File:
        if (!is_text(message)) {
          result = BrumoErr::MismatchedTypeErr("sym|str", type_name(message));
          break;
        }
        {
          auto text = *message.as_str();
          auto written = write_line(*open, text);
          result = written.ok() ? Result<OmbraObj>(OmbraObj::i64(static_cast<int64_t>(text.size())))
                                : Result<OmbraObj>(written.error());
        }
        break;
      case ConnType::Sequence:
        if (!message.is(Kind::MixedList)) {
          result = BrumoErr::MismatchedTypeErr("mixedList", type_name(message));
          break;
        }
        {
          auto segments = wire::serde9::serialize(message, false);
          result = segments.ok() ? write_frame(*open, *segments) : Result<OmbraObj>(segments.error());
        }
        break;
      case ConnType::New:
        if (is_text(message)) {
          auto text = *message.as_str();
          auto written = write_line(*open, text);
          if (written.ok()) {
            kind = table_kind = ConnType::File;
            result = OmbraObj::i64(static_cast<int64_t>(text.size()));
          } else {
            result = written.error();
          }
        } else if (message.is(Kind::MixedList)) {
          auto segments = wire::serde9::serialize(message, false);
          if (!segments.ok()) {
            result = segments.error();
            break;
          }
          auto header = open->write_all(kLogHeader);
          if (!header.ok()) {
            result = header.error();
            break;
          }
          // From here on the file holds a header: never write a second one.
          kind = table_kind = ConnType::Sequence;
          result = write_frame(*open, *segments);
        } else {
          result = BrumoErr::MismatchedTypeErr("sym|str", type_name(message));
        }
        break;
      default:
        result = BrumoErr::EvalErr(std::string("cannot sync for ") + conn_type_text(kind) + " handle");
        update_table = false;
        break;
    }
    target.stream->conn_type = kind;
  }
  {
    std::unique_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (update_table && it != handles_.end() && it->second->stream == target.stream)
      it->second->conn_type = table_kind;
  }
  return result;
}

namespace {

// The shared tail of async_call and async_send: write one Async message
// and mark the handle disconnected when the write fails.
Result<OmbraObj> send_async(HostCore& core, int64_t num, const Target& target, const OmbraObj& message) {
  BRUMO_TRY(check_network_message(message));
  Sent sent;
  {
    std::lock_guard guard(target.stream->lock);
    if (!target.stream->stream) return BrumoErr::Err("handle " + std::to_string(num) + " is disconnected");
    sent = send_message(*target.stream->stream, target, message, wire::MessageType::Async);
  }
  if (sent.write_failed) {
    (void)core.disconnect_handle(num);
    return sent.status.error();
  }
  if (!sent.status.ok()) return sent.status.error();
  return OmbraObj::null();
}

}  // namespace

Result<OmbraObj> HostCore::async_call(int64_t num, const OmbraObj& message) {
  Target target;
  {
    std::shared_lock guard(handles_lock_);
    auto found = find_target(handles_, num);
    if (!found.ok()) return refused_without_handle(found.error(), message);
    target = std::move(*found);
  }
  if (target.table_kind != ConnType::Outgoing)
    return BrumoErr::EvalErr(std::string("cannot async for ") + conn_type_text(target.table_kind) + " handle");
  return send_async(*this, num, target, message);
}

Result<OmbraObj> HostCore::async_send(int64_t num, const OmbraObj& message) {
  Target target;
  {
    std::shared_lock guard(handles_lock_);
    BRUMO_ASSIGN_OR_RETURN(target, find_target(handles_, num));
  }
  switch (target.table_kind) {
    case ConnType::Disconnected: return BrumoErr::Err("handle " + std::to_string(num) + " is disconnected");
    case ConnType::File:
    case ConnType::Sequence:
    case ConnType::New:
      return BrumoErr::EvalErr(std::string("cannot async for ") + conn_type_text(target.table_kind) + " handle");
    default: return send_async(*this, num, target, message);
  }
}

}  // namespace brumo
