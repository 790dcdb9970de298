#include "net/broker/delivery_message.h"

#include <arrow/buffer.h>

#include "wire/le_bytes.h"

namespace brumo {
namespace {

// Segments from this size on are sent from their own memory; smaller ones
// (record heads, short columns) cost less to copy than to send apart.
constexpr int64_t kSendInPlaceFrom = 16384;

}  // namespace

std::shared_ptr<const DeliveryMessage> DeliveryMessage::make(const wire::serde9::Segments& payload) {
  auto message = std::make_shared<DeliveryMessage>();
  std::vector<uint8_t> run{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  wire::store_le(run.data() + 8, wire::serde9::segments_size(payload));
  // Views are taken once every run is complete and in its place.
  std::vector<const arrow::Buffer*> order;  // nullptr: the next joined run
  for (const auto& s : payload) {
    if (s->size() < kSendInPlaceFrom) {
      wire::put_bytes(run, s->data(), static_cast<size_t>(s->size()));
      continue;
    }
    if (!run.empty()) {
      message->joined_.push_back(std::move(run));
      run = {};
      order.push_back(nullptr);
    }
    message->kept_.push_back(s);
    order.push_back(s.get());
  }
  if (!run.empty()) {
    message->joined_.push_back(std::move(run));
    order.push_back(nullptr);
  }
  size_t next_run = 0;
  for (const arrow::Buffer* s : order) {
    if (s == nullptr) {
      const auto& r = message->joined_[next_run++];
      message->pieces_.emplace_back(r.data(), r.size());
    } else {
      message->pieces_.emplace_back(s->data(), static_cast<size_t>(s->size()));
    }
  }
  return message;
}

}  // namespace brumo
