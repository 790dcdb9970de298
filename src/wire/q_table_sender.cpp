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
// are taken in order, so the first columns complete first.
class TaskBoard {
 public:
  TaskBoard(const QTableColumns& columns, const std::vector<uint8_t*>& destinations)
      : columns_(columns), destinations_(destinations), left_(columns.width()) {
    for (size_t i = 0; i < left_.size(); ++i) left_[i].store(columns.column_tasks(i), std::memory_order_relaxed);
  }

  // Runs the next task; false when none is left to take.
  bool run_one() {
    const size_t t = next_.fetch_add(1, std::memory_order_relaxed);
    if (t >= columns_.tasks()) return false;
    columns_.write_task(t, destinations_);
    if (left_[columns_.task_column(t)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard guard(lock_);
      completed_.notify_all();
    }
    return true;
  }

  // Waits until column i is written, running tasks meanwhile: the waiting
  // thread never depends on another thread being free.
  void wait_column(size_t i) {
    while (left_[i].load(std::memory_order_acquire) != 0) {
      if (run_one()) continue;
      std::unique_lock guard(lock_);
      completed_.wait(guard, [&] { return left_[i].load(std::memory_order_acquire) == 0; });
    }
  }

  // Whether column i is written, without waiting.
  bool complete(size_t i) const { return left_[i].load(std::memory_order_acquire) == 0; }

 private:
  const QTableColumns& columns_;
  const std::vector<uint8_t*>& destinations_;
  std::vector<std::atomic<size_t>> left_;
  std::atomic<size_t> next_{0};
  std::mutex lock_;
  std::condition_variable completed_;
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
  // One thread sends, in order, each column as soon as it is written,
  // together with every later column already written; the others write.
  // The header goes out first, while the first columns are being written.
  TaskBoard board(columns, destinations);
  Status sent;
  std::atomic<bool> sending{false};
  auto send_all = [&] {
    sent = stream.write_all(head);
    size_t next = 0;
    std::vector<Piece> pieces;
    while (next < width) {
      board.wait_column(next);
      pieces.clear();
      while (next < width && board.complete(next)) add_column(pieces, next++);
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
