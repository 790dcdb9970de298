// A set of integers within one range as a bit per value, with the count of
// members before every 64-bit word: a member's rank among the members is
// its id. A bit per value and a count per 64 values take a small part of
// what a table of ids over the range or a hash table of the members would,
// so lookups mostly stay in cache; filling it and looking up run on every
// thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

#include "frame/column/parallel.h"

#include "frame/exec/scratch.h"

namespace brumo::frame {

class KeyBitmap {
 public:
  // The largest range (highest value minus lowest) worth a bitmap for keys
  // of that many rows in all.
  static uint64_t span_limit(int64_t rows);

  // Room for the values lo .. lo + span; no value is a member yet.
  KeyBitmap(int64_t lo, uint64_t span);

  // Adds a value of the range, from any thread; true when it was a member
  // already.
  bool add(int64_t x) {
    const uint64_t d = static_cast<uint64_t>(x) - static_cast<uint64_t>(lo_);
    const uint64_t bit = uint64_t{1} << (d & 63);
    return (std::atomic_ref<uint64_t>(words_[d >> 6]).fetch_or(bit, std::memory_order_relaxed) & bit) != 0;
  }

  // Adds the values that offer(p, add) passes to add(value) for every
  // piece p in [0, pieces), the pieces on every thread; true when some
  // value came twice. While all pieces' bitmaps together stay small, each
  // piece sets bits of its own, merged after: threads setting bits of the
  // same words would hand those words' cache lines to one another on
  // almost every value.
  template <typename Offer>
  bool add_pieces(size_t pieces, Offer&& offer);

  // Counts the members before every word, once all are added.
  void rank();

  uint32_t count() const { return count_; }
  size_t words() const { return words_.size(); }

  // A member's id, or UINT32_MAX for a value that is not one (once ranked).
  uint32_t id(int64_t x) const {
    const uint64_t d = static_cast<uint64_t>(x) - static_cast<uint64_t>(lo_);
    if (d > span_) return UINT32_MAX;
    const uint64_t word = words_[d >> 6];
    const uint64_t below = (uint64_t{2} << (d & 63)) - 1;  // bits up to and including d
    if (!((word >> (d & 63)) & 1)) return UINT32_MAX;
    return before_[d >> 6] + static_cast<uint32_t>(std::popcount(word & below)) - 1;
  }

 private:
  int64_t lo_;
  uint64_t span_;
  ScratchVector<uint64_t> words_;
  ScratchVector<uint32_t> before_;
  uint32_t count_ = 0;
};

// The most words of bitmaps a piece each.
inline constexpr size_t kPieceBitmapWords = size_t{1} << 22;

// Ors the pieces' words into `into`, word by word on every thread; true when
// two pieces set one bit.
bool merge_piece_bitmaps(const uint64_t* pieces_words, size_t pieces, size_t words, uint64_t* into);

template <typename Offer>
bool KeyBitmap::add_pieces(size_t pieces, Offer&& offer) {
  const size_t words = words_.size();
  std::vector<uint8_t> twice(pieces, 0);
  if (pieces > 1 && words * pieces <= kPieceBitmapWords) {
    ScratchVector<uint64_t> own(words * pieces);
    parallel_for(pieces, [&](size_t p) {
      uint64_t* bits = own.data() + p * words;
      std::fill(bits, bits + words, 0);
      uint64_t again = 0;
      offer(p, [&](int64_t x) {
        const uint64_t d = static_cast<uint64_t>(x) - static_cast<uint64_t>(lo_);
        uint64_t& word = bits[d >> 6];
        const uint64_t bit = uint64_t{1} << (d & 63);
        again |= word & bit;
        word |= bit;
      });
      twice[p] = again != 0;
      return true;
    });
    const bool merged_twice = merge_piece_bitmaps(own.data(), pieces, words, words_.data());
    return merged_twice || std::find(twice.begin(), twice.end(), 1) != twice.end();
  }
  parallel_for(pieces, [&](size_t p) {
    bool again = false;
    offer(p, [&](int64_t x) { again = add(x) || again; });
    twice[p] = again;
    return true;
  });
  return std::find(twice.begin(), twice.end(), 1) != twice.end();
}

}  // namespace brumo::frame
