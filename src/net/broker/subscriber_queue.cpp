/*
 * Passes deliveries from publishers to one writer thread per queued subscriber. Publishers push
 * shared messages through try_send, which never waits for room; the writer blocks in receive,
 * takes a batch and writes it under the stream's lock. Either end can go first: once the sender is
 * gone the writer drains what is left, and once the receiver is gone later offers are refused.
 * Both flags and the deque are guarded by the channel's lock, while closed and depth are atomics
 * shared with the handle's queue.
 */
#include "net/broker/subscriber_queue.h"

#include <unistd.h>

#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "net/handles/handle.h"
#include "net/handles/tcp_stream.h"

namespace brumo {

OutboundChannel::Offer OutboundChannel::try_send(QueuedMessage message) {
  {
    std::lock_guard guard(lock_);
    if (receiver_gone_) return Offer::ReceiverGone;
    if (messages_.size() >= capacity_) return Offer::Full;
    messages_.push_back(std::move(message));
  }
  // Woken after the lock is released, the writer does not wait for it.
  ready_.notify_one();
  return Offer::Accepted;
}

bool OutboundChannel::receive(std::vector<QueuedMessage>& out, size_t most) {
  out.clear();
  std::unique_lock guard(lock_);
  // Messages left by a departed sender are still delivered, since false comes back only when the
  // deque is empty too. With 40 waiting and a limit of 32, one call takes 32 and the next 8.
  ready_.wait(guard, [&] { return !messages_.empty() || sender_gone_; });
  while (!messages_.empty() && out.size() < most) {
    out.push_back(std::move(messages_.front()));
    messages_.pop_front();
  }
  return !out.empty();
}

void OutboundChannel::drop_sender() {
  std::lock_guard guard(lock_);
  sender_gone_ = true;
  ready_.notify_all();
}

void OutboundChannel::drop_receiver() {
  // Declared outside the locked scope so that the dropped messages, perhaps the last references to
  // large payloads, are freed after the lock is released.
  std::deque<QueuedMessage> left;
  {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    left.swap(messages_);
  }
}

namespace {

constexpr size_t kMostPerWrite = 32;

struct QueueWriter {
  std::shared_ptr<OutboundChannel> channel;
  std::shared_ptr<HandleStream> stream;
  std::shared_ptr<std::atomic<bool>> closed;
  std::shared_ptr<std::atomic<int64_t>> depth;
  int64_t handle = 0;
  int shutdown_fd = -1;

  void run() {
    // Messages that queued up while the last ones were written leave
    // together, in order, in one gathered write: a subscriber that falls
    // behind costs one write per batch, not one per message.
    std::vector<QueuedMessage> batch;
    std::vector<std::span<const uint8_t>> pieces;
    while (channel->receive(batch, kMostPerWrite)) {
      if (closed->load()) break;
      // The pieces are views into the messages, so batch must keep its references until the write
      // returns.
      pieces.clear();
      for (const auto& message : batch) pieces.insert(pieces.end(), message->pieces().begin(), message->pieces().end());
      Status written;
      {
        std::lock_guard guard(stream->lock);
        written = stream->stream ? stream->stream->write_all_pieces(pieces)
                                 : Status(BrumoErr::Err("stream is closed"));
      }
      // The whole batch leaves the count, even when the write failed.
      depth->fetch_sub(static_cast<int64_t>(batch.size()));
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

bool start_subscriber_queue_writer(HostCore& core, std::shared_ptr<OutboundChannel> channel,
                                   std::shared_ptr<HandleStream> stream,
                                   std::shared_ptr<std::atomic<bool>> closed,
                                   std::shared_ptr<std::atomic<int64_t>> depth, int64_t handle, int shutdown_fd) {
  auto writer = std::make_shared<QueueWriter>();
  writer->channel = std::move(channel);
  writer->stream = std::move(stream);
  writer->closed = std::move(closed);
  writer->depth = std::move(depth);
  writer->handle = handle;
  writer->shutdown_fd = shutdown_fd;
  if (core.spawn_net_thread([writer] { writer->run(); })) return true;
  // The thread never ran, so its cleanup happens here: the channel refuses further offers and the
  // descriptor is closed.
  writer->finish();
  return false;
}

}  // namespace brumo
