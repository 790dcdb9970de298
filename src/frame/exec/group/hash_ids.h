// Open-addressing tables that number distinct keys in the order they are
// first offered: 64-bit integers, and texts held as views (the texts must
// outlive the table).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/exec/scratch.h"

namespace brumo::frame {

// Tables are made and dropped by the hundred in one numbering (a table per
// partition of the rows): their slots come from the pool, which keeps
// freed pages, rather than from fresh pages that fault in one by one.
template <typename T>
using PooledVector = std::vector<T, UnsetAllocator<T>>;

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

inline uint64_t hash_text(std::string_view s) {
  // Eight bytes at a time; the length seeds the hash so that prefixes
  // padded with zeros differ.
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix64(h ^ w);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix64(h ^ w ^ (uint64_t{n} << 56));
  }
  return h;
}

// Slots for n entries in an open-addressing table: a power of two at least
// twice n, so that probes stay short.
inline size_t hash_capacity_for(size_t n) {
  size_t c = 16;
  while (c < n * 2) c *= 2;
  return c;
}

class IntIds {
 public:
  explicit IntIds(size_t expected = 16) { rehash(hash_capacity_for(expected)); }
  static uint64_t hash(uint64_t key) { return mix64(key); }
  uint32_t id(uint64_t key) { return id_hashed(key, mix64(key)); }
  // `h` must be hash(key).
  uint32_t id_hashed(uint64_t key, uint64_t h) {
    size_t i = h & mask_;
    while (true) {
      Slot& s = slots_[i];
      if (s.id == kEmpty) {
        s.key = key;
        s.id = count_++;
        if (count_ * 2 > slots_.size()) rehash(slots_.size() * 2);
        return count_ - 1;
      }
      if (s.key == key) return s.id;
      i = (i + 1) & mask_;
    }
  }
  // The id of a key offered before, or UINT32_MAX; reads only, so that
  // many threads may look up at once.
  uint32_t find(uint64_t key) const {
    size_t i = mix64(key) & mask_;
    while (true) {
      const Slot& s = slots_[i];
      if (s.id == kEmpty || s.key == key) return s.id;
      i = (i + 1) & mask_;
    }
  }
  uint32_t count() const { return count_; }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t id = kEmpty;
  };
  using SlotVector = PooledVector<Slot>;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  void rehash(size_t capacity) {
    SlotVector old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      size_t i = mix64(s.key) & mask_;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  SlotVector slots_;
  size_t mask_ = 0;
  uint32_t count_ = 0;
};

// The first 16 bytes of a text as two little-endian words, zero padded,
// read with fixed-size loads (overlapping ones for the tail).
inline void load_words(std::string_view text, uint64_t& w0, uint64_t& w1) {
  const char* p = text.data();
  const size_t n = text.size();
  w0 = 0;
  w1 = 0;
  if (n >= 16) {
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + 8, 8);
  } else if (n >= 8) {
    std::memcpy(&w0, p, 8);
    if (n > 8) {
      std::memcpy(&w1, p + n - 8, 8);
      w1 >>= (16 - n) * 8;
    }
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w0 = a | (uint64_t{b} << ((n - 4) * 8));
  } else if (n > 0) {
    w0 = uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << (8 * (n / 2)) |
         uint64_t{static_cast<uint8_t>(p[n - 1])} << (8 * (n - 1));
  }
}

// Texts of up to 16 bytes are held in the slot itself (two words, zero
// padded), so that finding them reads no text elsewhere.
class TextIds {
 public:
  explicit TextIds(size_t expected = 16) { rehash(hash_capacity_for(expected)); }
  static uint64_t hash(std::string_view text) {
    uint64_t w[2];
    load_words(text, w[0], w[1]);
    return hash_words(text, w);
  }
  [[gnu::always_inline]] uint32_t id(std::string_view text) {
    uint64_t w[2];
    load_words(text, w[0], w[1]);
    return find_or_add(text, w, hash_words(text, w));
  }
  // `h` must be hash(text).
  uint32_t id_hashed(std::string_view text, uint64_t h) {
    uint64_t w[2];
    load_words(text, w[0], w[1]);
    return find_or_add(text, w, h);
  }
  // The id of a text offered before, or UINT32_MAX; reads only, so that
  // many threads may look up at once.
  uint32_t find(std::string_view text) const {
    uint64_t w[2];
    load_words(text, w[0], w[1]);
    const uint64_t h = hash_words(text, w);
    const uint32_t len = static_cast<uint32_t>(text.size());
    size_t i = (h ^ (h >> 32)) & mask_;
    while (true) {
      const Slot& s = slots_[i];
      if (s.id == kEmpty) return kEmpty;
      if (s.w0 == w[0] && s.w1 == w[1] && s.len == len && (len <= 16 || texts_[s.id] == text)) return s.id;
      i = (i + 1) & mask_;
    }
  }
  uint32_t count() const { return static_cast<uint32_t>(texts_.size()); }
  std::string_view text(uint32_t id) const { return texts_[id]; }

 private:
  // Every bit of both words reaches every bit of the hash (the two halves
  // of one wide product, folded): texts that differ only in their last
  // bytes, such as numbered names, still spread over the whole table.
  static uint64_t hash_words(std::string_view text, const uint64_t* w) {
    const uint64_t len = text.size();
    if (len > 16) return hash_text(text);
    const unsigned __int128 p = static_cast<unsigned __int128>(w[0] ^ 0x9e3779b97f4a7c15ULL) *
                                (w[1] ^ (len << 56) ^ 0xc2b2ae3d27d4eb4fULL);
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  }
  // The first slot probed is checked here, where it inlines: with few
  // distinct texts it holds the text almost always.
  [[gnu::always_inline]] uint32_t find_or_add(std::string_view text, const uint64_t* w, uint64_t h) {
    const Slot& s = slots_[(h ^ (h >> 32)) & mask_];
    if (s.id != kEmpty && s.w0 == w[0] && s.w1 == w[1] && s.len == text.size() && text.size() <= 16) return s.id;
    return probe(text, w, h);
  }
  [[gnu::noinline]] uint32_t probe(std::string_view text, const uint64_t* w, uint64_t h) {
    const uint32_t len = static_cast<uint32_t>(text.size());
    size_t i = (h ^ (h >> 32)) & mask_;
    while (true) {
      Slot& s = slots_[i];
      if (s.id == kEmpty) {
        s = Slot{w[0], w[1], h, static_cast<uint32_t>(texts_.size()), len};
        texts_.push_back(text);
        if (texts_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
        return static_cast<uint32_t>(texts_.size() - 1);
      }
      if (s.w0 == w[0] && s.w1 == w[1] && s.len == len && (len <= 16 || texts_[s.id] == text)) return s.id;
      i = (i + 1) & mask_;
    }
  }

  struct Slot {
    uint64_t w0 = 0, w1 = 0, hash = 0;
    uint32_t id = kEmpty;
    uint32_t len = 0;
  };
  using SlotVector = PooledVector<Slot>;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  void rehash(size_t capacity) {
    SlotVector old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      size_t i = (s.hash ^ (s.hash >> 32)) & mask_;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  SlotVector slots_;
  std::vector<std::string_view> texts_;
  size_t mask_ = 0;
};

}  // namespace brumo::frame
