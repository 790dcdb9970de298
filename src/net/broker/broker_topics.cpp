// The broker's registry and the two ends of a subscription: an inbound
// handle turned publishing (optionally queued), and an outgoing handle
// turned subscribing with a reader thread of its own.
#include "net/broker/broker_topics.h"

#include <arrow/api.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "net/broker/subscriber_queue.h"
#include "net/handles/handle.h"
#include "net/handles/tcp_stream.h"
#include "net/listener/connection_loop.h"
#include "net/listener/peer_protocol.h"

namespace brumo {
namespace {

// The login name of the process user; empty when the system gives none.
std::string login_name() {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return {};
  return found->pw_name;
}

arrow::Result<std::shared_ptr<arrow::Table>> topics_table(
    const std::vector<std::pair<std::string, std::vector<int64_t>>>& rows) {
  arrow::StringBuilder topic;
  auto values = std::make_shared<arrow::Int64Builder>();
  arrow::ListBuilder subscribers(arrow::default_memory_pool(), values);
  for (const auto& [name, handles] : rows) {
    ARROW_RETURN_NOT_OK(topic.Append(name));
    ARROW_RETURN_NOT_OK(subscribers.Append());
    ARROW_RETURN_NOT_OK(values->AppendValues(handles));
  }
  std::shared_ptr<arrow::Array> topic_array, subscriber_array;
  ARROW_RETURN_NOT_OK(topic.Finish(&topic_array));
  ARROW_RETURN_NOT_OK(subscribers.Finish(&subscriber_array));
  auto schema = arrow::schema(
      {arrow::field("topic", arrow::utf8()), arrow::field("subscribers", arrow::list(arrow::int64()))});
  return arrow::Table::Make(schema, {topic_array, subscriber_array});
}

}  // namespace

Status HostCore::add_topic_subscriber(const std::string& topic, int64_t handle,
                                      std::optional<SubscriberFilter> filter) {
  std::unique_lock guard(topics_lock_);
  auto& entries = topics_[topic];
  for (auto& entry : entries) {
    if (entry->handle != handle) continue;
    // A fresh entry rather than a change in place: a publish may still
    // read the old one through its own reference.
    auto changed = std::make_shared<Subscriber>();
    changed->handle = handle;
    changed->filter = std::move(filter);
    entry = std::move(changed);
    return {};
  }
  auto added = std::make_shared<Subscriber>();
  added->handle = handle;
  added->filter = std::move(filter);
  entries.push_back(std::move(added));
  return {};
}

Status HostCore::unsubscribe(const std::string& topic, int64_t handle) {
  std::unique_lock guard(topics_lock_);
  auto& entries = topics_[topic];
  std::erase_if(entries, [&](const auto& entry) { return entry->handle == handle; });
  return {};
}

SubscriberFilter HostCore::filter_key(const std::string& column, std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  SubscriberFilter filter;
  filter.column = column;
  filter.key = column;
  filter.key.push_back('\0');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) filter.key.push_back('\x01');
    filter.key += values[i];
  }
  filter.values.insert(values.begin(), values.end());
  return filter;
}

Result<OmbraObj> HostCore::list_topics() const {
  std::vector<std::pair<std::string, std::vector<int64_t>>> rows;
  {
    std::shared_lock guard(topics_lock_);
    for (const auto& [name, entries] : topics_) {
      std::vector<int64_t> handles;
      for (const auto& entry : entries) handles.push_back(entry->handle);
      rows.emplace_back(name, std::move(handles));
    }
  }
  auto table = topics_table(rows);
  if (!table.ok()) return BrumoErr::EvalErr(table.status().message());
  return OmbraObj::data_frame(frame::DataFrame(*table));
}

constexpr int kDirectWriteTimeoutSeconds = 10;

Status HostCore::start_publishing(int64_t num) {
  const int64_t queue_max = subscriber_queue_max.load();
  std::unique_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
  Handle& handle = *it->second;
  if (handle.conn_type == ConnType::Publishing) return {};
  if (handle.conn_type != ConnType::Incoming)
    return BrumoErr::Err(std::string("requires an incoming connection for publishing, got ") +
                         conn_type_text(handle.conn_type));
  handle.conn_type = ConnType::Publishing;
  if (queue_max < 1) {
    // Direct writes happen under the topics' lock: a subscriber that stops
    // reading must not hold every publisher up for long. A write that cannot
    // go on for 10 s fails, and the failed write sheds the subscriber.
    if (handle.write_socket >= 0) set_send_timeout(handle.write_socket, kDirectWriteTimeoutSeconds);
    return {};
  }
  if (!handle.stream) return BrumoErr::Err("subscriber handle has no write socket to queue");
  // The connection's own loop answers requests through this same stream,
  // so the writer shares it, taking its lock per message, instead of taking
  // it over: answers and deliveries never interleave.
  std::shared_ptr<HandleStream> stream = std::move(handle.stream);
  const int shutdown_fd = handle.write_socket >= 0 ? duplicate_socket(handle.write_socket) : -1;
  SubscriberQueue queue;
  auto channel = std::make_shared<OutboundChannel>(static_cast<size_t>(queue_max));
  queue.sender = std::make_shared<QueueSender>(channel);
  if (!start_subscriber_queue_writer(*this, channel, stream, queue.closed, queue.depth, num, shutdown_fd)) {
    handle.stream = std::move(stream);
    return BrumoErr::Err("could not start the subscriber queue writer thread: " + os_error_text(errno));
  }
  handle.queue.reset();
  handle.queue = std::move(queue);
  return {};
}

Status HostCore::subscribe(int64_t num) {
  auto core = self_ref();
  Connection conn;
  {
    std::unique_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
    Handle& old = *it->second;
    if (old.conn_type != ConnType::Outgoing)
      return BrumoErr::Err(std::string("requires an outgoing connection for subscribing, got ") +
                           conn_type_text(old.conn_type));
    // Only the table may hold the stream: the reader becomes its sole user.
    if (!old.stream || old.stream.use_count() > 1 || !old.stream->lock.try_lock())
      return BrumoErr::Err("handle rw still shared; cannot start reader");
    old.stream->lock.unlock();
    auto* tcp = dynamic_cast<TcpStream*>(old.stream->stream.get());
    if (tcp == nullptr) return BrumoErr::Err("handle rw still shared; cannot start reader");
    if (!core) return BrumoErr::Err("engine is shutting down");
    conn.stream.reset(static_cast<TcpStream*>(old.stream->stream.release()));
    auto fresh = std::make_shared<Handle>();
    // Closing the handle or stopping the engine shuts the connection down
    // through this duplicate, which ends the reader.
    fresh->write_socket = duplicate_socket(conn.stream->fd());
    fresh->reader = conn.loop_end = std::make_shared<LoopEnd>();
    conn.entry = fresh;
    fresh->num = num;
    fresh->socket = old.socket;
    fresh->uri = old.uri;
    fresh->on_disconnected = old.on_disconnected;
    fresh->is_local = old.is_local;
    fresh->ipc_type = old.ipc_type;
    fresh->conn_type = ConnType::Subscribing;
    conn.peer = old.socket;
    conn.is_local = old.is_local;
    conn.ipc_type = old.ipc_type;
    std::shared_ptr<Handle> replaced = std::exchange(it->second, std::move(fresh));
    replaced.reset();
  }
  conn.core = std::move(core);
  conn.handle = num;
  conn.user = login_name();
  auto shared_conn = std::make_shared<Connection>(std::move(conn));
  const bool started = spawn_net_thread([shared_conn] {
    serve_connection(*shared_conn, shared_conn->ipc_type == IpcType::Q ? q_protocol() : brumo_protocol());
    shared_conn->stream.reset();
  });
  if (!started) {
    const std::string text = os_error_text(errno);
    shared_conn->loop_end->ended();
    (void)end_connection(num, shared_conn->entry);
    return BrumoErr::Err("could not start the subscription reader thread: " + text);
  }
  return {};
}

}  // namespace brumo
