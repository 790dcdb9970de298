#include "frame/column/sorted_marks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace brumo::frame {
namespace {

// Keyed by the data's address; the weak reference tells a live entry from
// one whose data has died (and whose address may have been reused).
struct Marks {
  std::mutex mutex;
  std::unordered_map<const arrow::ChunkedArray*, std::pair<std::weak_ptr<arrow::ChunkedArray>, SortMark>> map;
  size_t prune_at = 64;
  // Counts the marks set, under the lock; zero until the first, when
  // there is nothing to forget.
  std::atomic<uint64_t> set{0};
};

Marks& marks() {
  static Marks& m = *new Marks();  // never destroyed: data may die after the process starts ending
  return m;
}

}  // namespace

void mark_sorted(const Series& series, SortMark mark) {
  if (!series.data()) return;
  auto& m = marks();
  std::lock_guard lock(m.mutex);
  if (m.map.size() >= m.prune_at) {
    std::erase_if(m.map, [](const auto& entry) { return entry.second.first.expired(); });
    m.prune_at = std::max<size_t>(64, m.map.size() * 2);
  }
  if (mark == SortMark::None) {
    m.map.erase(series.data().get());
    return;
  }
  m.set.fetch_add(1, std::memory_order_relaxed);
  m.map.insert_or_assign(series.data().get(), std::make_pair(std::weak_ptr(series.data()), mark));
}

void forget_sorted_mark(const arrow::ChunkedArray& data) {
  auto& m = marks();
  // Data changed in place has a single holder, the caller: a mark set on
  // it was set before, on this thread or in an order the holder saw.
  if (m.set.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(m.mutex);
  m.map.erase(&data);
}

uint64_t sorted_marks_set() {
  // Relaxed: a mark set on data an appender now holds alone was set
  // before its other holders let go, which the appender has seen.
  return marks().set.load(std::memory_order_relaxed);
}

SortMark sorted_mark(const std::shared_ptr<arrow::ChunkedArray>& data) {
  if (!data) return SortMark::None;
  auto& m = marks();
  std::lock_guard lock(m.mutex);
  auto it = m.map.find(data.get());
  if (it == m.map.end()) return SortMark::None;
  auto live = it->second.first.lock();
  return live.get() == data.get() ? it->second.second : SortMark::None;
}

}  // namespace brumo::frame
