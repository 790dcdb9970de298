/*
 * Sizes and clears a bitmap of integer keys, merges bitmaps filled separately, and computes the
 * ranks that serve as ids. The words are split into blocks that run as parallel tasks. All values
 * must be added before rank() runs, since ids are read from the counts it stores.
 */
#include "frame/exec/join/key_bitmap.h"

#include <algorithm>
#include <vector>

#include "frame/column/parallel.h"

namespace brumo::frame {
namespace {

constexpr size_t kWordsPerTask = size_t{1} << 14;

}  // namespace

uint64_t KeyBitmap::span_limit(int64_t rows) {
  // A bit per value and 4 bytes per 64 values: 64 values a row cost about
  // 12 bytes a row, less than the row's own ids on both sides.
  return std::min<uint64_t>(std::max<uint64_t>(static_cast<uint64_t>(rows) * 64, uint64_t{1} << 20),
                            uint64_t{1} << 31);
}

KeyBitmap::KeyBitmap(int64_t lo, uint64_t span) : lo_(lo), span_(span) {
  // The range includes lo + span itself: a span of 64 needs a second word for offset 64.
  const size_t words = static_cast<size_t>(span / 64 + 1);
  words_.resize(words);
  before_.resize(words);
  uint64_t* at = words_.data();
  parallel_ranges(words, kWordsPerTask, [&](size_t begin, size_t end) { std::fill(at + begin, at + end, 0); });
}

bool merge_piece_bitmaps(const uint64_t* pieces_words, size_t pieces, size_t words, uint64_t* into) {
  std::atomic<bool> twice{false};
  parallel_ranges(words, kWordsPerTask, [&](size_t begin, size_t end) {
    uint64_t clash = 0;
    for (size_t w = begin; w < end; ++w) {
      uint64_t acc = 0;
      for (size_t p = 0; p < pieces; ++p) {
        const uint64_t v = pieces_words[p * words + w];
        // Pieces 0110 and 0011 clash on 0010; repeats within one piece do not show here, so
        // add_pieces tracks them itself.
        clash |= acc & v;
        acc |= v;
      }
      into[w] = acc;
    }
    if (clash != 0) twice.store(true, std::memory_order_relaxed);
  });
  return twice.load();
}

void KeyBitmap::rank() {
  const size_t words = words_.size();
  const size_t tasks = (words + kWordsPerTask - 1) / kWordsPerTask;
  std::vector<uint32_t> block(tasks + 1, 0);
  parallel_for(tasks, [&](size_t t) {
    uint32_t n = 0;
    for (size_t w = t * kWordsPerTask; w < std::min(words, (t + 1) * kWordsPerTask); ++w)
      n += static_cast<uint32_t>(std::popcount(words_[w]));
    // Stored one slot up, so that after the running sum block[t] holds the members before task t:
    // counts 5, 3, 4 become 0, 5, 8, 12.
    block[t + 1] = n;
    return true;
  });
  for (size_t t = 0; t < tasks; ++t) block[t + 1] += block[t];
  parallel_for(tasks, [&](size_t t) {
    uint32_t n = block[t];
    for (size_t w = t * kWordsPerTask; w < std::min(words, (t + 1) * kWordsPerTask); ++w) {
      before_[w] = n;
      n += static_cast<uint32_t>(std::popcount(words_[w]));
    }
    return true;
  });
  count_ = block[tasks];
}

}  // namespace brumo::frame
