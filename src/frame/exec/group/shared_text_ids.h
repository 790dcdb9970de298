// One table of texts that every thread numbers its rows into at once, for
// keys with more distinct texts than a table per piece of rows can merge
// cheaply and few enough that the table stays in cache (up to a few hundred
// thousand): one pass over the rows, instead of the passes of splitting
// them by hash. Ids are provisional (the order in which threads happened to
// meet the texts); the caller renumbers them by first row. The table does
// not grow: once it holds as many texts as it was made for, it reports
// itself full and the caller numbers another way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>

#include "frame/exec/group/hash_ids.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

class SharedTextIds {
 public:
  static constexpr uint32_t kFull = UINT32_MAX - 2;

  // Room for `limit` distinct texts, in a table at least half as large
  // again.
  explicit SharedTextIds(size_t limit)
      : limit_(limit),
        capacity_(hash_capacity_for(limit * 3 / 4 + 1)),
        mask_(capacity_ - 1),
        slots_(static_cast<Slot*>(scratch_allocate(capacity_ * sizeof(Slot))), SlotRelease{capacity_}) {
    for (size_t i = 0; i < capacity_; ++i) new (&slots_[i]) Slot();
    long_texts_ = std::make_unique<const char*[]>(limit + 1);
  }

  // A text to look up: its first 16 bytes as words, and its hash.
  struct Probe {
    std::string_view text;
    uint64_t w0 = 0, w1 = 0, hash = 0;
  };
  // Hashes the text and starts fetching its slot, so that the lookup of a
  // row overlaps the wait for the rows before it.
  Probe prepare(std::string_view text) const {
    Probe p{text};
    load_words(text, p.w0, p.w1);
    p.hash = TextIds::hash(text);
    __builtin_prefetch(&slots_[(p.hash ^ (p.hash >> 32)) & mask_]);
    return p;
  }

  // The text's id, or kFull once the table holds `limit` texts. The text
  // must outlive the table.
  uint32_t id(const Probe& p) {
    const uint32_t len = static_cast<uint32_t>(p.text.size());
    size_t i = (p.hash ^ (p.hash >> 32)) & mask_;
    while (true) {
      Slot& s = slots_[i];
      uint32_t seen = s.id.load(std::memory_order_acquire);
      if (seen == kEmpty) {
        if (s.id.compare_exchange_strong(seen, kBusy, std::memory_order_acquire)) return claim(s, p);
      }
      // Another thread is writing this slot's text (a few stores): wait for
      // it, giving way should that thread have been put to sleep.
      while (seen == kBusy) {
        std::this_thread::yield();
        seen = s.id.load(std::memory_order_acquire);
      }
      if (seen == kFull) return kFull;
      if (s.w0 == p.w0 && s.w1 == p.w1 && s.len == len &&
          (len <= 16 || std::memcmp(long_texts_[seen], p.text.data(), len) == 0))
        return seen;
      i = (i + 1) & mask_;
    }
  }

  // An id for something that is no text (nulls), or kFull.
  uint32_t extra_id() {
    const uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    return id >= limit_ ? kFull : id;
  }

  // Ids given so far: [0, count()) when the table is not full.
  uint32_t count() const { return next_.load(); }
  bool full() const { return next_.load() > limit_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kBusy = UINT32_MAX - 1;
  struct Slot {
    std::atomic<uint32_t> id{kEmpty};
    uint32_t len = 0;
    uint64_t w0 = 0, w1 = 0;
  };

  [[gnu::noinline]] uint32_t claim(Slot& s, const Probe& p) {
    s.len = static_cast<uint32_t>(p.text.size());
    s.w0 = p.w0;
    s.w1 = p.w1;
    const uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    if (id >= limit_) {
      // Past the limit: the slot is marked so that whoever meets it stops
      // too; the table has room to spare for the threads that get here.
      s.id.store(kFull, std::memory_order_release);
      return kFull;
    }
    long_texts_[id] = p.text.data();
    s.id.store(id, std::memory_order_release);
    return id;
  }

  // Slots from the pool, which keeps freed pages for the next table.
  struct SlotRelease {
    size_t count;
    void operator()(Slot* at) const noexcept { scratch_free(at, count * sizeof(Slot)); }
  };
  using SlotArray = std::unique_ptr<Slot[], SlotRelease>;
  static_assert(std::is_trivially_destructible_v<Slot>);

  size_t limit_;
  size_t capacity_;
  size_t mask_;
  SlotArray slots_;
  std::unique_ptr<const char*[]> long_texts_;
  std::atomic<uint32_t> next_{0};
};

}  // namespace brumo::frame
