// The engine's handle table. The table lock is held only for look-ups and
// bookkeeping, never while a stream is read or written: callers take a
// reference to a handle's stream, release the table, then lock the stream.
#include <arrow/api.h>
#include <unistd.h>

#include <algorithm>

#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "net/broker/broker_topics.h"
#include "net/handles/handle.h"

namespace brumo {
namespace {

struct HandleRows {
  arrow::Int64Builder num;
  arrow::StringBuilder socket, conn_type, ipc_type, on_disconnected;
  arrow::BooleanBuilder is_local;

  arrow::Status append(const Handle& h) {
    ARROW_RETURN_NOT_OK(num.Append(h.num));
    ARROW_RETURN_NOT_OK(socket.Append(h.socket));
    ARROW_RETURN_NOT_OK(conn_type.Append(conn_type_text(h.conn_type)));
    ARROW_RETURN_NOT_OK(ipc_type.Append(ipc_type_debug_name(h.ipc_type)));
    ARROW_RETURN_NOT_OK(is_local.Append(h.is_local));
    return on_disconnected.Append(h.on_disconnected.value_or(std::string()));
  }

  arrow::Result<std::shared_ptr<arrow::Table>> table() {
    std::vector<std::shared_ptr<arrow::Array>> columns(6);
    ARROW_RETURN_NOT_OK(num.Finish(&columns[0]));
    ARROW_RETURN_NOT_OK(socket.Finish(&columns[1]));
    ARROW_RETURN_NOT_OK(conn_type.Finish(&columns[2]));
    ARROW_RETURN_NOT_OK(ipc_type.Finish(&columns[3]));
    ARROW_RETURN_NOT_OK(is_local.Finish(&columns[4]));
    ARROW_RETURN_NOT_OK(on_disconnected.Finish(&columns[5]));
    auto schema = arrow::schema({arrow::field("num", arrow::int64()), arrow::field("socket", arrow::utf8()),
                                 arrow::field("conn_type", arrow::utf8()), arrow::field("ipc_type", arrow::utf8()),
                                 arrow::field("is_local", arrow::boolean()),
                                 arrow::field("on_disconnected", arrow::utf8())});
    return arrow::Table::Make(schema, columns);
  }
};

}  // namespace

Result<OmbraObj> HostCore::set_handle(std::unique_ptr<IpcStream> stream, const std::string& socket,
                                      const std::string& uri, bool is_local, IpcType ipc_type, ConnType conn_type,
                                      int64_t num) {
  auto handle = std::make_shared<Handle>();
  handle->socket = socket;
  handle->uri = uri;
  handle->is_local = is_local;
  handle->ipc_type = ipc_type;
  handle->conn_type = conn_type;
  if (stream) handle->stream = std::make_shared<HandleStream>(std::move(stream), conn_type);
  std::shared_ptr<Handle> replaced;
  {
    std::unique_lock guard(handles_lock_);
    auto held = handles_.find(num);
    if (held == handles_.end()) num = handles_.empty() ? 4 : handles_.rbegin()->first + 1;
    handle->num = num;
    if (held != handles_.end()) {
      replaced = std::exchange(held->second, std::move(handle));
    } else {
      handles_.emplace(num, std::move(handle));
    }
    replaced.reset();  // the old entry goes while the table is held
  }
  return OmbraObj::i64(num);
}

void HostCore::set_handle_write_socket(int64_t num, int fd) {
  std::unique_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it == handles_.end()) {
    if (fd >= 0) ::close(fd);
    return;
  }
  it->second->close_write_socket();
  it->second->write_socket = fd;
}

Result<OmbraObj> HostCore::list_handle() const {
  HandleRows rows;
  {
    std::shared_lock guard(handles_lock_);
    for (const auto& [num, handle] : handles_) {
      auto status = rows.append(*handle);
      if (!status.ok()) return BrumoErr::EvalErr(status.message());
    }
  }
  auto table = rows.table();
  if (!table.ok()) return BrumoErr::EvalErr(table.status().message());
  return OmbraObj::data_frame(frame::DataFrame(*table));
}

Status HostCore::set_on_disconnected(int64_t num, const std::string& name) {
  std::unique_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
  it->second->on_disconnected = name;
  return {};
}

Result<std::string> HostCore::get_on_disconnected(int64_t num) const {
  std::shared_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
  return it->second->on_disconnected.value_or(std::string());
}

std::shared_ptr<HandleStream> HostCore::handle_stream(int64_t num) const {
  std::shared_lock guard(handles_lock_);
  auto it = handles_.find(num);
  return it == handles_.end() ? nullptr : it->second->stream;
}

OmbraObj HostCore::close_handle(int64_t num) {
  if (auto stream = handle_stream(num)) {
    // Waits for a request in progress on the handle to finish.
    std::lock_guard stream_guard(stream->lock);
    auto flushed = stream->stream ? stream->stream->flush() : Status();
    if (!flushed.ok())
      log_warn("close_handle flush failed on handle " + std::to_string(num) + ": " + flushed.error().message());
  }
  std::shared_ptr<Handle> removed;
  {
    std::unique_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (it != handles_.end()) {
      removed = std::move(it->second);
      handles_.erase(it);
    }
    // A subscription ends with its handle: its reader is cut off here and
    // waited for below, outside the lock. Other entries go while the table
    // is held.
    if (removed && removed->reader)
      removed->shutdown_write_socket();
    else
      removed.reset();
  }
  if (removed && removed->reader && !removed->reader->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait)))
    log_warn("close_handle: the reader of handle " + std::to_string(num) + " has not stopped");
  return OmbraObj::null();
}

bool HostCore::end_connection(int64_t num, const std::weak_ptr<Handle>& entry) {
  const auto mine = entry.lock();
  if (!mine) return false;
  std::shared_ptr<HandleStream> stream;
  std::optional<SubscriberQueue> queue;
  std::vector<std::shared_ptr<Handle>> forgotten;
  {
    std::unique_lock guard(handles_lock_);
    auto it = handles_.find(num);
    if (it == handles_.end() || it->second != mine) return false;
    Handle& handle = *it->second;
    handle.conn_type = ConnType::Disconnected;
    handle.shutdown_write_socket();
    handle.close_write_socket();
    if (handle.queue) {
      handle.queue->closed->store(true);
      queue = std::move(handle.queue);
      handle.queue.reset();
    }
    stream = handle.stream;
    // A subscription's handle was opened here and is closed here; an
    // inbound one ends by the peer's leave, any number of times a day.
    if (!handle.reader && !handle.ended) forgotten = keep_ended(handle);
  }
  forget_subscribers(forgotten);
  forgotten.clear();
  // The last sender gone wakes the queue's writer, which then ends.
  queue.reset();
  if (!stream) return true;
  // The stream is swapped for an empty one of the same kind, so requests
  // refused on the handle still name that kind. Its kind is read under its
  // own lock, never while the table's is held.
  ConnType kind;
  {
    std::lock_guard stream_guard(stream->lock);
    kind = stream->conn_type;
  }
  auto empty = std::make_shared<HandleStream>(nullptr, kind);
  std::unique_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it != handles_.end() && it->second == mine && it->second->stream == stream) it->second->stream = std::move(empty);
  return true;
}

std::vector<std::shared_ptr<Handle>> HostCore::keep_ended(Handle& handle) {
  handle.ended = true;
  ended_connections_.push_back(handle.num);
  std::vector<std::shared_ptr<Handle>> forgotten;
  while (ended_connections_.size() > kKeptEndedConnections) {
    const int64_t oldest = ended_connections_.front();
    ended_connections_.pop_front();
    // Closed meanwhile, or the number given to a live handle since.
    auto it = handles_.find(oldest);
    if (it == handles_.end() || !it->second->ended) continue;
    forgotten.push_back(std::move(it->second));
    handles_.erase(it);
  }
  return forgotten;
}

void HostCore::forget_subscribers(const std::vector<std::shared_ptr<Handle>>& handles) {
  if (handles.empty()) return;
  std::unique_lock guard(topics_lock_);
  for (auto& [name, entries] : topics_)
    std::erase_if(entries, [&](const auto& entry) {
      return std::any_of(handles.begin(), handles.end(), [&](const auto& h) { return h->num == entry->handle; });
    });
}

std::weak_ptr<Handle> HostCore::handle_entry(int64_t num) const {
  std::shared_lock guard(handles_lock_);
  auto it = handles_.find(num);
  return it == handles_.end() ? std::weak_ptr<Handle>() : it->second;
}

void HostCore::close_all_handles() {
  std::unique_lock guard(handles_lock_);
  for (auto& [num, handle] : handles_) {
    handle->conn_type = ConnType::Disconnected;
    handle->shutdown_write_socket();
    if (handle->queue) handle->queue->closed->store(true);
    handle->stream.reset();
    handle->close_write_socket();
    handle->queue.reset();
  }
  handles_.clear();
  ended_connections_.clear();
}

Result<OmbraObj> HostCore::disconnect_handle(int64_t num) {
  std::unique_lock guard(handles_lock_);
  auto it = handles_.find(num);
  if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
  Handle& handle = *it->second;
  handle.conn_type = ConnType::Disconnected;
  handle.shutdown_write_socket();
  if (handle.queue) handle.queue->closed->store(true);
  return OmbraObj::null();
}

}  // namespace brumo
