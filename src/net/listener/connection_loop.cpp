/*
 * Serves one peer's requests strictly one after another on the calling thread. Each pass of
 * serve_one reads a header, then the body it announces, evaluates the message and, for synchronous
 * requests only, answers through Answerer. The PeerProtocol supplies the framing and encoding, so
 * the loop itself knows no wire format. A pass returns Next to go on or Leave to end the loop,
 * after which the closing steps run once.
 */
#include "net/listener/connection_loop.h"

#include <chrono>
#include <vector>

#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "net/handles/handle.h"
#include "net/handles/tcp_stream.h"
#include "net/listener/colour_codes.h"
#include "net/listener/connection_close.h"
#include "net/listener/eval_timeout.h"
#include "net/listener/peer_protocol.h"

namespace brumo {
namespace {

constexpr std::string_view kUtilsTarget = "brumo_core::utils";

constexpr std::chrono::microseconds kNextRequestPoll{50};

void log_utils(LogLevel level, const std::string& text) { log_record(level, kUtilsTarget, text); }

// Answers go through the handle's shared stream under its lock, so they
// never interleave with messages other threads send on the same handle.
// A connection whose handle is gone writes on its own socket.
class Answerer {
 public:
  // Holding the HandleStream by shared pointer keeps its lock valid even if the handle is dropped
  // during the loop. The stream inside can still be emptied, so send tests it again under the
  // lock.
  Answerer(Connection& conn) : own_(*conn.stream), shared_(conn.core->handle_stream(conn.handle)) {}

  template <typename Write>
  Status send(Write&& write) {
    if (!shared_) return write(static_cast<wire::WireWriter&>(own_));
    std::lock_guard guard(shared_->lock);
    if (!shared_->stream) return write(static_cast<wire::WireWriter&>(own_));
    return write(static_cast<wire::WireWriter&>(*shared_->stream));
  }

  Status send_bytes(const std::vector<uint8_t>& bytes) {
    return send([&](wire::WireWriter& w) { return w.write_all(bytes); });
  }

 private:
  TcpStream& own_;
  std::shared_ptr<HandleStream> shared_;
};

enum class Step { Next, Leave };

// Reading failures and timeouts end the loop, while a message that fails to decode or evaluate
// normally costs the peer only that one request.
Step serve_one(Connection& conn, const PeerProtocol& protocol, Answerer& answer, bool local,
               const std::string& source) {
  std::vector<uint8_t> head(protocol.header_size());
  auto read = conn.stream->read_exact(head);
  if (!read.ok()) {
    if (conn.stream->ended())
      log_utils(LogLevel::Info, "publisher disconnected, handle " + std::to_string(conn.handle));
    else
      log_utils(LogLevel::Error, "failed to read from publisher with error " + read.error().message() + ", disconnecting");
    return Step::Leave;
  }
  auto header = protocol.parse_header(head);
  // Checked before read_body acts on the announced length. The connection must end here, since the
  // unread body would otherwise be taken for the next header.
  if (header.ok() && header->body_length > kMaxRequestBytes)
    header = BrumoErr::Err("message body of " + std::to_string(header->body_length) + " bytes is over the limit of " +
                           std::to_string(kMaxRequestBytes) + " bytes");
  if (!header.ok()) {
    log_utils(LogLevel::Error, "failed to read from publisher with error " + header.error().message() + ", disconnecting");
    return Step::Leave;
  }
  const bool sync = header->type == static_cast<uint8_t>(wire::MessageType::Sync);
  auto message = protocol.read_body(*conn.stream, *header);
  // A peer that waits for each answer tends to send its next request as
  // soon as it has one: the next read polls briefly before sleeping.
  conn.stream->poll_before_sleeping(sync ? kNextRequestPoll : std::chrono::microseconds(0));
  if (!message.ok()) {
    const std::string text = message.error().message();
    conn.core->run_bad_msg_hook(conn.handle, text, nullptr);
    // An undecodable message still gets an answer when the peer waits for one; if even that cannot
    // be written, the loop ends.
    if (sync && !answer.send_bytes(protocol.error_response(text)).ok()) return Step::Leave;
    // A body cut short by the peer leaves nothing more to read.
    return conn.stream->ended() ? Step::Leave : Step::Next;
  }
  if (log_enabled(LogLevel::Debug)) log_utils(LogLevel::Debug, std::string(protocol.before_eval_log()) + message->fmt());

  EvalOutcome outcome = eval_with_timeout(conn.core, conn.user, conn.handle, *message, source);
  // A timeout ends the connection even if the peer has been told of it, because the worker may
  // still be running for this handle. The bad-message hook is not run in this case.
  if (outcome.timed_out) {
    const std::string text =
        BrumoErr::EvalErr("eval timed out after " + std::to_string(outcome.timeout_ms) + "ms").message();
    if (sync)
      (void)answer.send_bytes(protocol.error_response(strip_colour_codes(text)));
    else
      log_utils(LogLevel::Error, text);
    return Step::Leave;
  }
  if (outcome.result.ok()) {
    if (!protocol.after_eval_log().empty() && log_enabled(LogLevel::Debug))
      log_utils(LogLevel::Debug, std::string(protocol.after_eval_log()) + outcome.result->fmt());
    // A failed write does not end the loop by itself; the next header read finds out whether the
    // connection is over.
    if (sync) (void)answer.send([&](wire::WireWriter& w) { return protocol.write_result(w, *outcome.result, local); });
    return Step::Next;
  }
  const std::string text = outcome.result.error().message();
  if (sync) {
    const std::string clean = strip_colour_codes(text);
    // For a synchronous request the hook sees the same stripped text as the peer; otherwise the
    // hook and the log get the text with its colour codes.
    conn.core->run_bad_msg_hook(conn.handle, clean, nullptr);
    (void)answer.send_bytes(protocol.error_response(clean));
  } else {
    conn.core->run_bad_msg_hook(conn.handle, text, nullptr);
    log_utils(LogLevel::Error, text);
  }
  return Step::Next;
}

}  // namespace

void serve_connection(Connection& conn, const PeerProtocol& protocol) {
  // Only answers' compression depends on it; the handle itself records
  // every inbound peer as not local.
  const bool local = conn.is_local ? *conn.is_local : conn.peer.rfind("127.0.0.1", 0) == 0;
  // Handle 7 gives "ipc7.trv" or "ipc7.bru", which names the source of its evaluations.
  const std::string source =
      "ipc" + std::to_string(conn.handle) + (conn.core->tarvik ? ".trv" : ".bru");
  if (conn.loop_end) conn.loop_end->started();
  conn.core->run_conn_hook(HookKind::ConnOpen, conn.user, conn.handle);
  {
    // The inner scope releases the Answerer's share of the handle's stream before the closing
    // steps begin.
    Answerer answer(conn);
    while (serve_one(conn, protocol, answer, local, source) == Step::Next) {
    }
  }
  // Reported before the closing steps, since a failing callback can hold those up indefinitely.
  if (conn.loop_end) conn.loop_end->ended();
  on_connection_closed(conn.core, conn.user, conn.handle, conn.entry);
}

}  // namespace brumo
