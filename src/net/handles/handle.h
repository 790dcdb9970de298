// The entries of the engine's handle table: what a handle is connected to,
// its kind, and the byte stream it shares with the threads that use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/handles/ipc_stream.h"
#include "value/stack.h"

namespace brumo {

enum class ConnType : uint8_t {
  Incoming = 0,
  Outgoing = 1,
  Publishing = 2,
  Subscribing = 3,
  Disconnected = 4,
  File = 5,
  Sequence = 6,
  New = 7,
};

const char* conn_type_text(ConnType type);

// A stream shared by the table and the threads that read and write it. The
// lock is held for the whole of one read, one write, or one
// request-and-answer exchange, so whole messages never interleave.
struct HandleStream {
  HandleStream(std::unique_ptr<IpcStream> s, ConnType type) : stream(std::move(s)), conn_type(type) {}
  std::mutex lock;
  std::unique_ptr<IpcStream> stream;
  ConnType conn_type;  // read and advanced only under `lock`
};

class QueueSender;

// The end of the loop of a connection this engine reads on its own thread
// (a subscription): closing its handle waits for it, so that nothing read
// from the connection is applied after the close.
class LoopEnd {
 public:
  // Called by the reading thread when its loop starts and when it ends.
  void started();
  void ended();
  // Waits at most `limit` for the end; true once it came, or at once when
  // the caller is the reading thread itself.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool ended_ = false;
  std::thread::id reader_;
};

// The bounded outbound queue of a publishing handle: its sending end and
// the flags its writer thread and the publisher share.
struct SubscriberQueue {
  std::shared_ptr<QueueSender> sender;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int64_t>> depth = std::make_shared<std::atomic<int64_t>>(0);
};

// One entry of the table. Dropping it closes its raw write socket and
// releases its stream; the stream closes with its last reference.
struct Handle {
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  int64_t num = 0;
  std::string socket;
  std::string uri;
  ConnType conn_type = ConnType::New;
  IpcType ipc_type = IpcType::Brumo;
  bool is_local = false;
  std::optional<std::string> on_disconnected;
  std::shared_ptr<HandleStream> stream;
  int write_socket = -1;
  std::optional<SubscriberQueue> queue;
  // Set for a subscribing handle: its reader's loop.
  std::shared_ptr<LoopEnd> reader;
  // An inbound connection that has ended: kept for listing, among the
  // most recent ones only (HostCore::end_connection).
  bool ended = false;

  // Shuts the connection down from outside its thread; errors ignored.
  void shutdown_write_socket() const;
  void close_write_socket();
};

}  // namespace brumo
