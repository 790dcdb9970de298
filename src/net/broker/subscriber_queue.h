// The bounded outbound queue of a publishing handle and the thread that
// drains it into the subscriber's connection. Handing a message over never
// waits: a full queue is the publisher's signal to shed the subscriber.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "net/broker/delivery_message.h"

namespace brumo {

struct HandleStream;
class HostCore;

// A queued delivery: the one message every subscriber of a publish shares.
using QueuedMessage = std::shared_ptr<const DeliveryMessage>;

class OutboundChannel {
 public:
  explicit OutboundChannel(size_t capacity) : capacity_(capacity) {}

  enum class Offer { Accepted, Full, ReceiverGone };
  Offer try_send(QueuedMessage message);
  // The messages waiting, oldest first, at most `most` of them (at least
  // one: it waits for one); false, with none, once every sender is gone.
  bool receive(std::vector<QueuedMessage>& out, size_t most);
  void drop_sender();
  // Drops what is still queued; later offers see the receiver gone.
  void drop_receiver();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  // Grows as messages arrive rather than reserving the whole capacity up
  // front: the capacity is a user setting without an upper bound.
  std::deque<QueuedMessage> messages_;
  size_t capacity_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The sending end; the channel learns that it is gone when the last copy
// (the handle's queue and the publishers' delivery lists) is released.
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<OutboundChannel> channel) : channel_(std::move(channel)) {}
  ~QueueSender() { channel_->drop_sender(); }
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
  OutboundChannel::Offer try_send(QueuedMessage message) { return channel_->try_send(std::move(message)); }

 private:
  std::shared_ptr<OutboundChannel> channel_;
};

// Starts the detached writer of a queued subscriber. It writes each message
// under the stream's lock (the connection's own answers share the stream)
// and, on a failed write, sets `closed` and shuts `shutdown_fd` down. It
// owns `shutdown_fd` (-1: none). It ends once `closed` is set and the last
// sender is gone. A thread of the engine's network (counted by core). False
// when the thread cannot be started; the descriptor is closed then too.
bool start_subscriber_queue_writer(HostCore& core, std::shared_ptr<OutboundChannel> channel,
                                   std::shared_ptr<HandleStream> stream,
                                   std::shared_ptr<std::atomic<bool>> closed,
                                   std::shared_ptr<std::atomic<int64_t>> depth, int64_t handle, int shutdown_fd);

}  // namespace brumo
