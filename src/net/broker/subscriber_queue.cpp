#include "net/broker/subscriber_queue.h"

#include <unistd.h>

#include "engine/engine_thread.h"
#include "engine/log_facade.h"
#include "net/handles/handle.h"
#include "net/handles/tcp_stream.h"
#include "wire/le_bytes.h"

namespace brumo {

OutboundChannel::Offer OutboundChannel::try_send(wire::serde9::Segments message) {
  std::lock_guard guard(lock_);
  if (receiver_gone_) return Offer::ReceiverGone;
  if (messages_.size() >= capacity_) return Offer::Full;
  messages_.push_back(std::move(message));
  ready_.notify_one();
  return Offer::Accepted;
}

std::optional<wire::serde9::Segments> OutboundChannel::receive() {
  std::unique_lock guard(lock_);
  ready_.wait(guard, [&] { return !messages_.empty() || sender_gone_; });
  if (messages_.empty()) return std::nullopt;
  auto message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void OutboundChannel::drop_sender() {
  std::lock_guard guard(lock_);
  sender_gone_ = true;
  ready_.notify_all();
}

void OutboundChannel::drop_receiver() {
  std::deque<wire::serde9::Segments> left;
  {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    left.swap(messages_);
  }
}

Status write_delivery(wire::WireWriter& out, const wire::serde9::Segments& payload) {
  uint8_t head[16] = {1, 0, 0, 0, 0, 0, 0, 0};
  wire::store_le(head + 8, wire::serde9::segments_size(payload));
  BRUMO_TRY(out.write_all({head, 8}));
  BRUMO_TRY(out.write_all({head + 8, 8}));
  for (const auto& s : payload) BRUMO_TRY(out.write_all({s->data(), static_cast<size_t>(s->size())}));
  return {};
}

namespace {

struct QueueWriter {
  std::shared_ptr<OutboundChannel> channel;
  std::shared_ptr<HandleStream> stream;
  std::shared_ptr<std::atomic<bool>> closed;
  std::shared_ptr<std::atomic<int64_t>> depth;
  int64_t handle = 0;
  int shutdown_fd = -1;

  void run() {
    while (auto message = channel->receive()) {
      if (closed->load()) break;
      Status written;
      {
        std::lock_guard guard(stream->lock);
        written = stream->stream ? write_delivery(*stream->stream, *message)
                                 : Status(BrumoErr::Err("stream is closed"));
      }
      depth->fetch_sub(1);
      if (!written.ok()) {
        log_warn("subscriber-queue writer for handle " + std::to_string(handle) + " failed to write (" +
                 written.error().message() + "), shedding");
        closed->store(true);
        shutdown_socket(shutdown_fd);
        break;
      }
    }
    finish();
  }

  void finish() {
    channel->drop_receiver();
    stream.reset();
    if (shutdown_fd >= 0) ::close(shutdown_fd);
    shutdown_fd = -1;
  }
};

}  // namespace

bool start_subscriber_queue_writer(std::shared_ptr<OutboundChannel> channel, std::shared_ptr<HandleStream> stream,
                                   std::shared_ptr<std::atomic<bool>> closed,
                                   std::shared_ptr<std::atomic<int64_t>> depth, int64_t handle, int shutdown_fd) {
  auto writer = std::make_shared<QueueWriter>();
  writer->channel = std::move(channel);
  writer->stream = std::move(stream);
  writer->closed = std::move(closed);
  writer->depth = std::move(depth);
  writer->handle = handle;
  writer->shutdown_fd = shutdown_fd;
  if (spawn_engine_thread([writer] { writer->run(); })) return true;
  writer->finish();
  return false;
}

}  // namespace brumo
