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

// The writing tasks of a table shared by the threads that run them. Tasks
// are taken in the order of their bytes, so the message fills from its
// start.
class TaskBoard {
 public:
  TaskBoard(const QTableColumns& columns, const std::vector<uint8_t*>& destinations)
      : columns_(columns), destinations_(destinations), order_(columns.byte_order()), done_(order_.size()) {
    for (auto& d : done_) d.store(0, std::memory_order_relaxed);
  }

  const std::vector<size_t>& order() const { return order_; }

  // Runs the next task; false when none is left to take.
  bool run_one() {
    const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= order_.size()) return false;
    columns_.write_task(order_[k], destinations_);
    done_[k].store(1, std::memory_order_release);
    std::lock_guard guard(lock_);
    if (waiting_) completed_.notify_all();
    return true;
  }

  bool done(size_t k) const { return done_[k].load(std::memory_order_acquire) != 0; }

  // Waits until the k-th task in byte order has run, running tasks
  // meanwhile: the waiting thread never depends on another being free.
  void wait(size_t k) {
    while (!done(k)) {
      if (run_one()) continue;
      std::unique_lock guard(lock_);
      waiting_ = true;
      completed_.wait(guard, [&] { return done(k); });
      waiting_ = false;
    }
  }

 private:
  const QTableColumns& columns_;
  const std::vector<uint8_t*>& destinations_;
  const std::vector<size_t> order_;
  std::vector<std::atomic<uint8_t>> done_;
  std::atomic<size_t> next_{0};
  std::mutex lock_;
  std::condition_variable completed_;
  bool waiting_ = false;
};

// Threads to write a table on besides the sending one: about one per
// slice, never more than the work can use.
constexpr size_t kMaxWriters = 8;

}  // namespace

QSent send_q_table(WireWriter& stream, const frame::DataFrame& df, MessageType type, const ParallelRunner* runner) {
  auto measured = QTableColumns::measure(df, true, runner);
  if (!measured.ok()) return {measured.error(), {}};
  const QTableColumns& columns = *measured;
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
  auto add_column = [&](std::vector<Piece>& pieces, size_t i) {
    pieces.emplace_back(blocks[i].get(), columns.size(i));
    if (!columns.stored_items(i).empty()) pieces.push_back(columns.stored_items(i));
  };
  const bool parallel = columns.parallel() && runner != nullptr && *runner && columns.tasks() > width;
  if (!parallel) {
    for (size_t t = 0; t < columns.tasks(); ++t) columns.write_task(t, destinations);
    std::vector<Piece> all{head};
    for (size_t i = 0; i < width; ++i) add_column(all, i);
    return {{}, stream.write_all_pieces(all)};
  }
  // One thread sends the bytes in order as soon as they are written,
  // together with whatever after them is written by then; the others
  // write.
  TaskBoard board(columns, destinations);
  const std::vector<size_t>& order = board.order();
  auto piece_of = [&](size_t k) {
    const size_t t = order[k];
    const size_t i = columns.task_column(t);
    const auto [offset, size] = columns.task_bytes(t);
    return Piece(blocks[i].get() + offset, size);
  };
  // Stored items follow the last task of their column.
  auto ends_column = [&](size_t k) { return k + 1 == order.size() || order[k + 1] < width; };
  // The header leaves before the writers are woken, which takes this
  // thread longer than sending it.
  Status sent = stream.write_all(head);
  if (!sent.ok()) return {{}, sent};
  std::atomic<bool> sending{false};
  auto send_all = [&] {
    std::vector<Piece> pieces;
    for (size_t k = 0; k < order.size();) {
      board.wait(k);
      pieces.clear();
      for (; k < order.size() && board.done(k); ++k) {
        pieces.push_back(piece_of(k));
        if (ends_column(k)) pieces.push_back(columns.stored_items(columns.task_column(order[k])));
      }
      if (sent.ok()) sent = stream.write_all_pieces(pieces);
    }
  };
  const size_t writers = std::min(kMaxWriters, columns.tasks() - width);
  (*runner)(1 + writers, [&](size_t) {
    if (!sending.exchange(true)) send_all();
    else
      while (board.run_one()) {
      }
  });
  return {{}, sent};
}

}  // namespace brumo::wire
