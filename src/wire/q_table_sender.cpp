#include "wire/q_table_sender.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "wire/le_bytes.h"
#include "wire/q_encoder.h"
#include "wire/q_message.h"
#include "wire/q_table_columns.h"

namespace brumo::wire {
namespace {

using Piece = std::span<const uint8_t>;

// Bytes in pieces that are complete and not yet sent, in order. While
// columns are still being written, whichever thread completes one sends
// what the socket takes without waiting; a pool thread never blocks on a
// slow peer. The rest goes out from the calling thread at the end.
class SendQueue {
 public:
  explicit SendQueue(WireWriter& stream) : stream_(stream) {}

  void append(std::span<const Piece> pieces) {
    std::lock_guard guard(lock_);
    for (Piece p : pieces)
      if (!p.empty()) queue_.push_back(p);
  }

  // Sends what the stream takes now; another thread already sending
  // picks up what was appended meanwhile.
  void pump() {
    std::unique_lock guard(lock_);
    if (sending_ || !failed_.ok()) return;
    sending_ = true;
    while (sent_ < queue_.size() && failed_.ok()) {
      std::vector<Piece> batch(queue_.begin() + static_cast<std::ptrdiff_t>(sent_), queue_.end());
      batch.front() = batch.front().subspan(offset_);
      guard.unlock();
      auto took = stream_.write_ready_pieces(batch);
      guard.lock();
      if (!took.ok()) {
        failed_ = took.error();
        break;
      }
      if (*took == 0) break;
      advance(*took);
    }
    sending_ = false;
  }

  // Sends what is left, waiting as long as the stream needs. Called once
  // every writer has finished.
  Status finish() {
    if (!failed_.ok()) return failed_;
    if (sent_ == queue_.size()) return {};
    std::vector<Piece> rest(queue_.begin() + static_cast<std::ptrdiff_t>(sent_), queue_.end());
    rest.front() = rest.front().subspan(offset_);
    return stream_.write_all_pieces(rest);
  }

 private:
  void advance(uint64_t n) {
    while (n > 0) {
      const uint64_t left = queue_[sent_].size() - offset_;
      if (n < left) {
        offset_ += static_cast<size_t>(n);
        return;
      }
      n -= left;
      ++sent_;
      offset_ = 0;
    }
  }

  WireWriter& stream_;
  std::mutex lock_;
  std::vector<Piece> queue_;
  size_t sent_ = 0;    // pieces fully sent
  size_t offset_ = 0;  // bytes sent of the next one
  bool sending_ = false;
  Status failed_;
};

}  // namespace

QSent send_q_table(WireWriter& stream, const frame::DataFrame& df, MessageType type, const ParallelRunner* runner) {
  auto measured = QTableColumns::measure(df, true, runner);
  if (!measured.ok()) return {measured.error(), {}};
  QTableColumns& columns = *measured;
  const size_t width = columns.width();
  std::vector<uint8_t> head{1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0};
  put_table_head(head, df);
  uint64_t body = head.size() - kQHeaderSize;
  for (size_t i = 0; i < width; ++i) body += columns.size(i) + columns.stored_items(i).size();
  if (body > UINT32_MAX - kQHeaderSize) return {BrumoErr::OverLengthErr(), {}};
  store_le(head.data() + 4, static_cast<uint32_t>(body + kQHeaderSize));
  // Each column in a block of its own, written without being zeroed first.
  std::vector<std::unique_ptr<uint8_t[]>> blocks(width);
  std::vector<uint8_t*> destinations(width);
  for (size_t i = 0; i < width; ++i) {
    blocks[i] = std::make_unique_for_overwrite<uint8_t[]>(columns.size(i));
    destinations[i] = blocks[i].get();
  }
  auto pieces_of = [&](size_t i) {
    return std::array<Piece, 2>{Piece(blocks[i].get(), columns.size(i)), columns.stored_items(i)};
  };
  if (!columns.parallel() || runner == nullptr || !*runner) {
    columns.write(destinations, runner);
    std::vector<Piece> all{head};
    for (size_t i = 0; i < width; ++i)
      for (Piece p : pieces_of(i)) all.push_back(p);
    return {{}, stream.write_all_pieces(all)};
  }
  SendQueue queue(stream);
  queue.append(std::array<Piece, 1>{Piece(head)});
  // Columns complete out of order; they join the queue in order.
  std::mutex lock;
  std::vector<uint8_t> complete(width, 0);
  size_t next = 0;
  const std::function<void(size_t)> written = [&](size_t i) {
    {
      std::lock_guard guard(lock);
      complete[i] = 1;
      while (next < width && complete[next]) queue.append(pieces_of(next++));
    }
    queue.pump();
  };
  columns.write(destinations, runner, &written);
  return {{}, queue.finish()};
}

}  // namespace brumo::wire
