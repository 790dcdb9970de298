// The broker's fan-out: one published table to every subscriber of its
// topic, encoded once per distinct filter into one message that every
// subscriber shares, handed to the subscribers' queues or written directly,
// several subscribers' writes at once; end-of-day messages to every
// publishing handle.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <map>

#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "eval/worker_pool.h"
#include "frame/column/memory_release.h"
#include "frame/kernels/series_membership.h"
#include "net/broker/broker_topics.h"
#include "net/broker/delivery_message.h"
#include "net/broker/subscriber_queue.h"
#include "net/handles/handle.h"

namespace brumo {
namespace {

// One subscriber to serve: a direct write to its stream, or a hand-over to
// its queue.
struct Delivery {
  int64_t handle = 0;
  QueuedMessage message;
  std::shared_ptr<HandleStream> stream;
  std::shared_ptr<QueueSender> sender;
  std::shared_ptr<std::atomic<bool>> closed;
  std::shared_ptr<std::atomic<int64_t>> depth;
};

struct DeliveryTexts {
  const char* write_failed;  // {handle}, {error}
  const char* queue_full;
  const char* writer_gone;
};

constexpr DeliveryTexts kPublishTexts{"failed to write to handle {} - err {}, disconnecting...",
                                      "subscriber {} outbound queue full (slow consumer), shedding",
                                      "subscriber {} writer thread gone, shedding"};
constexpr DeliveryTexts kEodTexts{"failed to signal EOD to handle {} - err {}, disconnecting...",
                                  "subscriber {} outbound queue full on EOD (slow consumer), shedding",
                                  "subscriber {} writer thread gone on EOD, shedding"};

// The text with its {} placeholders filled in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string> parts) {
  std::string out;
  auto part = parts.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

// Plans a handle that takes part: a direct or a queued delivery, or none
// with the handle put on the shed list. False: the handle has neither a
// queue nor a stream.
bool plan(const Handle& handle, const QueuedMessage& message, std::vector<Delivery>& deliveries,
          std::vector<int64_t>& shed) {
  Delivery d;
  d.handle = handle.num;
  d.message = message;
  if (!handle.queue) {
    if (!handle.stream) {
      shed.push_back(handle.num);
      return false;
    }
    d.stream = handle.stream;
  } else if (handle.queue->closed->load()) {
    shed.push_back(handle.num);
    return true;
  } else {
    d.sender = handle.queue->sender;
    d.closed = handle.queue->closed;
    d.depth = handle.queue->depth;
  }
  deliveries.push_back(std::move(d));
  return true;
}

// Direct writes to this many subscribers at most run on one thread: a
// write to a local peer (which delivers the bytes to the reader there and
// then) costs about as much as waking a pool worker, so a worker is woken
// only for a few writes.
constexpr size_t kWritesPerThread = 4;

// Writes every direct delivery, several at once on the worker pool (each
// under its own stream's lock), and returns each one's outcome.
std::vector<Status> write_direct(const std::vector<const Delivery*>& direct) {
  std::vector<Status> written(direct.size());
  auto write_one = [&](size_t k) {
    const Delivery& d = *direct[k];
    std::lock_guard guard(d.stream->lock);
    written[k] = d.stream->stream ? d.message->write(*d.stream->stream) : Status(BrumoErr::Err("stream is closed"));
  };
  const size_t threads = (direct.size() + kWritesPerThread - 1) / kWritesPerThread;
  if (threads <= 1) {
    for (size_t k = 0; k < direct.size(); ++k) write_one(k);
    return written;
  }
  std::atomic<size_t> next{0};
  run_parallel(threads, [&](size_t) {
    for (size_t k = next.fetch_add(1); k < direct.size(); k = next.fetch_add(1)) write_one(k);
    return true;
  });
  return written;
}

// Hands the message to every queue (which never waits) and writes the
// direct deliveries; warnings and sheddings follow in delivery order.
void deliver(std::vector<Delivery>& deliveries, const DeliveryTexts& texts, std::vector<int64_t>& shed) {
  std::vector<OutboundChannel::Offer> offers(deliveries.size(), OutboundChannel::Offer::Accepted);
  std::vector<const Delivery*> direct;
  for (size_t k = 0; k < deliveries.size(); ++k) {
    Delivery& d = deliveries[k];
    if (d.stream) direct.push_back(&d);
    else if (d.sender && (offers[k] = d.sender->try_send(d.message)) == OutboundChannel::Offer::Accepted)
      d.depth->fetch_add(1);
  }
  const std::vector<Status> written = write_direct(direct);
  size_t next_direct = 0;
  for (size_t k = 0; k < deliveries.size(); ++k) {
    Delivery& d = deliveries[k];
    const std::string num = std::to_string(d.handle);
    if (d.stream) {
      const Status& status = written[next_direct++];
      if (!status.ok()) {
        log_warn(fill(texts.write_failed, {num, status.error().message()}));
        shed.push_back(d.handle);
      }
      continue;
    }
    if (!d.sender) continue;
    switch (offers[k]) {
      case OutboundChannel::Offer::Accepted: break;
      case OutboundChannel::Offer::Full:
        log_warn(fill(texts.queue_full, {num}));
        d.closed->store(true);
        shed.push_back(d.handle);
        break;
      case OutboundChannel::Offer::ReceiverGone:
        log_warn(fill(texts.writer_gone, {num}));
        shed.push_back(d.handle);
        break;
    }
  }
}

// The column's rows where the mask is true. View-typed text has no filter
// kernel: it is filtered as plain text and turned back into its own type.
Result<frame::Series> filter_column(const frame::Series& column, const frame::Series& mask) {
  const auto type = column.data()->type();
  if (type->id() != arrow::Type::STRING_VIEW && type->id() != arrow::Type::BINARY_VIEW)
    return frame::series_filter(column, mask);
  const auto plain = type->id() == arrow::Type::STRING_VIEW ? arrow::large_utf8() : arrow::large_binary();
  auto cast = arrow::compute::Cast(column.data(), plain);
  if (!cast.ok()) return BrumoErr::EvalErr(cast.status().message());
  BRUMO_ASSIGN_OR_RETURN(frame::Series rows,
                         frame::series_filter(frame::Series(column.name(), cast->chunked_array()), mask));
  auto back = arrow::compute::Cast(rows.data(), type);
  if (!back.ok()) return BrumoErr::EvalErr(back.status().message());
  return frame::Series(column.name(), back->chunked_array());
}

// The frame's rows whose value in the filter's column is one of its
// values; nulls never match.
Result<OmbraObj> filter_rows(const frame::DataFrame& frame, const SubscriberFilter& filter) {
  arrow::StringBuilder builder;
  for (const auto& value : filter.values)
    if (auto st = builder.Append(value); !st.ok()) return BrumoErr::EvalErr(st.message());
  std::shared_ptr<arrow::Array> value_set;
  if (auto st = builder.Finish(&value_set); !st.ok()) return BrumoErr::EvalErr(st.message());
  auto column = frame.column(filter.column);
  if (!column) return BrumoErr::EvalErr("column '" + filter.column + "' not found");
  BRUMO_ASSIGN_OR_RETURN(frame::Series mask,
                         frame::series_is_in(*column, frame::Series("__sub_filter__", value_set)));
  std::vector<frame::Series> kept;
  for (const auto& each : frame.columns()) {
    kept.push_back(each);
    BRUMO_ASSIGN_OR_RETURN(kept.back(), filter_column(each, mask));
  }
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame out, frame::DataFrame::from_columns(kept));
  return OmbraObj::data_frame(std::move(out));
}

// The data one filter key sends: the published data, or the frame reduced
// by the filter (the whole frame when the filter cannot run).
OmbraObj data_for(const OmbraObj& data, const std::optional<SubscriberFilter>& filter) {
  if (!filter || !data.is(Kind::DataFrame)) return data;
  const auto& frame = data.get<Kind::DataFrame>();
  if (frame.table()->GetColumnByName(filter->column) == nullptr) {
    log_warn("filtered subscribe: column '" + filter->column + "' not in published frame; sending unfiltered");
    return data;
  }
  auto kept = filter_rows(frame, *filter);
  if (!kept.ok()) {
    log_warn("filtered subscribe failed on column '" + filter->column + "' (" + kept.error().message() +
             "); sending unfiltered");
    return data;
  }
  return *std::move(kept);
}

}  // namespace

void HostCore::shed_handles(const std::vector<int64_t>& nums) {
  if (nums.empty()) return;
  std::unique_lock guard(handles_lock_);
  for (int64_t num : nums) {
    auto it = handles_.find(num);
    if (it == handles_.end()) continue;
    Handle& handle = *it->second;
    handle.conn_type = ConnType::Disconnected;
    handle.shutdown_write_socket();
    if (handle.queue) handle.queue->closed->store(true);
  }
}

Status HostCore::publish(const OmbraObj& upd_name, const OmbraObj& table, const std::string& table_name,
                         const OmbraObj& data) {
  std::vector<int64_t> removed, shed;
  {
    std::unique_lock topics_guard(topics_lock_);
    auto topic = topics_.find(table_name);
    if (topic == topics_.end() || topic->second.empty()) {
      if (log_enabled(LogLevel::Debug)) log_debug("no subscribers for table '" + table_name + "', skip publish");
      return {};
    }
    const auto& entries = topic->second;
    // Keyed by the filter key; unfiltered entries share the empty optional.
    std::map<std::optional<std::string>, QueuedMessage> payloads;
    for (const auto& entry : entries) {
      std::optional<std::string> key;
      if (entry->filter) key = entry->filter->key;
      if (payloads.count(key) != 0) continue;
      MixedList message{upd_name, table, data_for(data, entry->filter)};
      BRUMO_ASSIGN_OR_RETURN(auto segments, wire::serde9::serialize(OmbraObj::list(std::move(message)), false));
      payloads.emplace(std::move(key), DeliveryMessage::make(segments));
    }
    std::vector<Delivery> deliveries;
    {
      std::shared_lock handles_guard(handles_lock_);
      for (const auto& entry : entries) {
        auto found = handles_.find(entry->handle);
        if (found == handles_.end()) {
          log_warn("subscriber " + std::to_string(entry->handle) + " is not found, removing from topic map");
          removed.push_back(entry->handle);
          continue;
        }
        const Handle& handle = *found->second;
        // A handle that holds a log file never receives broker messages.
        if (handle.conn_type == ConnType::Disconnected || handle.conn_type == ConnType::File ||
            handle.conn_type == ConnType::Sequence || handle.conn_type == ConnType::New)
          continue;
        std::optional<std::string> key;
        if (entry->filter) key = entry->filter->key;
        if (!plan(handle, payloads.at(key), deliveries, shed))
          log_warn("handle " + std::to_string(handle.num) + " is disconnected");
      }
    }
    deliver(deliveries, kPublishTexts, shed);
  }
  if (!removed.empty()) {
    std::unique_lock topics_guard(topics_lock_);
    auto topic = topics_.find(table_name);
    if (topic != topics_.end())
      std::erase_if(topic->second, [&](const auto& entry) {
        return std::find(removed.begin(), removed.end(), entry->handle) != removed.end();
      });
  }
  shed_handles(shed);
  return {};
}

Status HostCore::broker_eod(const OmbraObj& eod_message) {
  BRUMO_ASSIGN_OR_RETURN(auto segments, wire::serde9::serialize(eod_message, false));
  const QueuedMessage payload = DeliveryMessage::make(segments);
  std::vector<Delivery> deliveries;
  std::vector<int64_t> shed;
  {
    std::shared_lock guard(handles_lock_);
    for (const auto& [num, handle] : handles_) {
      if (handle->conn_type != ConnType::Publishing) continue;
      if (!plan(*handle, payload, deliveries, shed))
        log_warn("handle " + std::to_string(num) + " is disconnected (no rw), removing");
    }
  }
  deliver(deliveries, kEodTexts, shed);
  shed_handles(shed);
  // The day's data has gone by now: what the allocators kept of it goes back.
  frame::release_unused_memory();
  return {};
}

}  // namespace brumo
