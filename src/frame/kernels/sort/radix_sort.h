// The sorting engine under the sort kernels: items ordered by an unsigned
// key drawn from each, stably, by least-significant-digit radix passes in
// 11-bit digits (passes where every item has the same digit are skipped).
// A large input is first split into key ranges by splitters drawn from a
// sample (so that skewed keys still split evenly), scattered in input
// order, and the ranges sorted in parallel on the engine's pool; the
// result is handed over range by range, as each range is done.
//
// Only the sort .cpp files include this header.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/scratch.h"

namespace brumo::frame::sorting {

// Below this many items one thread sorts them all.
inline constexpr size_t kParallelItems = size_t{1} << 17;

// Called with the place (in sorted order) of the first of count items and
// the items themselves, sorted; for a parallel sort, once per key range,
// from several threads at once for distinct ranges.
template <class Item>
using Emit = std::function<void(size_t first, const Item* sorted, size_t count)>;

namespace detail {

constexpr int kDigitBits = 11;
constexpr size_t kDigits = size_t{1} << kDigitBits;
constexpr int kMaxPasses = (64 + kDigitBits - 1) / kDigitBits;

// Insertion sort for a few items: stable, no scratch.
template <class Item, class Key>
void insertion_sort(Item* a, size_t n, const Key& key, int low) {
  for (size_t i = 1; i < n; ++i) {
    Item moving = a[i];
    const uint64_t k = key(moving) >> low;
    size_t j = i;
    while (j > 0 && (key(a[j - 1]) >> low) > k) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = moving;
  }
}

// Sorts a (n items) by the key bits [low, high), using b as scratch; the
// sorted items end in a or b, which is returned.
template <class Item, class Key>
Item* lsd_sort(Item* a, Item* b, size_t n, const Key& key, int low, int high) {
  if (n <= 48) {
    insertion_sort(a, n, key, low);
    return a;
  }
  // Clearing the counts of every pass costs more than comparing a few
  // hundred items.
  if (n <= 512) {
    std::stable_sort(a, a + n, [&](const Item& x, const Item& y) {
      const uint64_t kx = key(x) >> low, ky = key(y) >> low;
      return kx < ky;
    });
    return a;
  }
  const int passes = (high - low + kDigitBits - 1) / kDigitBits;
  std::vector<std::array<size_t, kDigits>> counts(static_cast<size_t>(passes));
  for (auto& c : counts) c.fill(0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = key(a[i]);
    for (int p = 0; p < passes; ++p) ++counts[static_cast<size_t>(p)][(k >> (low + p * kDigitBits)) & (kDigits - 1)];
  }
  for (int p = 0; p < passes; ++p) {
    const int shift = low + p * kDigitBits;
    auto& c = counts[static_cast<size_t>(p)];
    // All items share this digit: the pass would move nothing.
    if (c[(key(a[0]) >> shift) & (kDigits - 1)] == n) continue;
    size_t total = 0;
    for (auto& slot : c) {
      const size_t here = slot;
      slot = total;
      total += here;
    }
    for (size_t i = 0; i < n; ++i) b[c[(key(a[i]) >> shift) & (kDigits - 1)]++] = a[i];
    std::swap(a, b);
  }
  return a;
}

// The splitters of a sample as a search tree in breadth-first order
// (node i has children 2i and 2i + 1), for a branch-free descent.
inline void fill_tree(const std::vector<uint64_t>& sorted, std::vector<uint64_t>& tree, size_t node, size_t low,
                      size_t high) {
  if (node >= tree.size() || low >= high) return;
  const size_t mid = (low + high) / 2;
  tree[node] = sorted[mid];
  fill_tree(sorted, tree, 2 * node, low, mid);
  fill_tree(sorted, tree, 2 * node + 1, mid + 1, high);
}

}  // namespace detail

// Sorts items (n of them; scratch holds as many) ascending by the bits
// [low_bit, high_bit) of key(item), stably, and hands the sorted items to
// emit. The contents of items and scratch are undefined afterwards.
template <class Item, class Key>
void radix_sort(Item* items, Item* scratch, size_t n, const Key& key, int low_bit, int high_bit,
                const Emit<Item>& emit) {
  if (n == 0) return;
  const size_t width = parallel_width();
  if (width <= 1 || n < kParallelItems) {
    const Item* sorted = detail::lsd_sort(items, scratch, n, key, low_bit, high_bit);
    emit(0, sorted, n);
    return;
  }
  constexpr int kLevels = 8;
  constexpr size_t kBuckets = size_t{1} << kLevels;
  const uint64_t mask = high_bit - low_bit >= 64 ? ~uint64_t{0} : ((uint64_t{1} << (high_bit - low_bit)) - 1);
  const auto bits = [&](const Item& item) { return (key(item) >> low_bit) & mask; };

  // Splitters from a sample spread over the input: an item goes right of
  // every splitter not above its key, so equal keys share a bucket.
  constexpr size_t kSample = kBuckets * 16;
  std::vector<uint64_t> sample(kSample);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t s = 0; s < kSample; ++s) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const size_t at = s * (n / kSample) + static_cast<size_t>((state >> 33) % (n / kSample));
    sample[s] = bits(items[at]);
  }
  std::sort(sample.begin(), sample.end());
  std::vector<uint64_t> picked(kBuckets - 1);
  for (size_t b = 0; b + 1 < kBuckets; ++b) picked[b] = sample[(b + 1) * kSample / kBuckets];
  std::vector<uint64_t> tree(kBuckets);
  detail::fill_tree(picked, tree, 1, 0, picked.size());
  const auto bucket_of = [&](uint64_t k) {
    size_t node = 1;
    for (int level = 0; level < kLevels; ++level) node = 2 * node + (k >= tree[node] ? 1 : 0);
    return node - kBuckets;
  };

  const size_t pieces = std::min(width * 4, n / 4096);
  const size_t step = (n + pieces - 1) / pieces;
  ScratchVector<uint8_t> bucket_ids(n);
  std::vector<std::array<size_t, kBuckets>> counts(pieces);
  parallel_for(pieces, [&](size_t p) {
    auto& c = counts[p];
    c.fill(0);
    const size_t end = std::min(n, (p + 1) * step);
    for (size_t i = p * step; i < end; ++i) {
      const auto b = static_cast<uint8_t>(bucket_of(bits(items[i])));
      bucket_ids[i] = b;
      ++c[b];
    }
    return true;
  });
  // Each piece writes its items of a bucket after those of the pieces
  // before it: the scatter keeps input order within a bucket.
  std::array<size_t, kBuckets + 1> starts{};
  size_t total = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    starts[b] = total;
    for (size_t p = 0; p < pieces; ++p) {
      const size_t here = counts[p][b];
      counts[p][b] = total;
      total += here;
    }
  }
  starts[kBuckets] = n;
  parallel_for(pieces, [&](size_t p) {
    auto& at = counts[p];
    const size_t end = std::min(n, (p + 1) * step);
    for (size_t i = p * step; i < end; ++i) scratch[at[bucket_ids[i]]++] = items[i];
    return true;
  });
  parallel_for(kBuckets, [&](size_t b) {
    const size_t first = starts[b], count = starts[b + 1] - starts[b];
    if (count == 0) return true;
    const Item* sorted = detail::lsd_sort(scratch + first, items + first, count, key, low_bit, high_bit);
    emit(first, sorted, count);
    return true;
  });
}

}  // namespace brumo::frame::sorting
