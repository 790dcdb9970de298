// Numbering rows by their keys on every thread, with groups still numbered
// in the order their first row appears.
//
// Keys with many distinct values: each row belongs to a partition by the top
// bits of its key's hash; each partition numbers its own rows, in row order,
// with a table of its own; the groups are then renumbered by their first
// rows. Keys that are already small slots (codes, positions in a range): the
// first row of every slot is found on all threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

// A buffer every element of which is written before it is read: left
// uninitialised, since clearing it would cost a pass of its own, and taken
// from the pool, which keeps freed pages for the next one.
template <typename T>
struct ScratchRelease {
  size_t n = 0;
  void operator()(T* at) const noexcept { scratch_free(at, n * sizeof(T)); }
};
template <typename T>
using ScratchArray = std::unique_ptr<T[], ScratchRelease<T>>;
template <typename T>
ScratchArray<T> scratch(size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  return ScratchArray<T>(static_cast<T*>(scratch_allocate(std::max<size_t>(n, 1) * sizeof(T))), ScratchRelease<T>{std::max<size_t>(n, 1)});
}

// Rows per piece of work in the passes below.
inline constexpr size_t kNumberingMorsel = size_t{1} << 16;

// Below this many rows one thread numbers faster than the passes cost.
inline constexpr size_t kParallelNumberingRows = size_t{1} << 18;

// Rows are numbered on every thread when they are many, and few enough
// that a row's position fits the 32 bits the passes keep it in.
inline bool numbering_in_parallel(size_t n) {
  return n >= kParallelNumberingRows && n < (size_t{1} << 31) && parallel_width() >= 2;
}

// Every numbering below may also give each group's first row, in group
// order, through `first_rows` (when not null): found on the way, it costs
// nothing like the passes of finding it from the ids afterwards.
using FirstRows = std::vector<int64_t>;

// The rows of the partitions laid end to end, partition by partition: each
// entry's row in `rows`, the id of its group within the partition in
// `local`, and whether it is that group's first row in `first`. Within a
// partition rows rise; the entries of piece k (rows [k * kNumberingMorsel,
// ...)) in partition p are [run_begin[k * P + p], run_end[k * P + p]).
// Writes every row's id, by first row over all partitions, into `ids`, a
// piece of rows at a time (so that writes stay near each other); returns
// the number of groups.
struct PartitionedRows {
  size_t n = 0, pieces = 0, partitions = 0;
  const std::vector<uint32_t>* run_begin = nullptr;
  const std::vector<uint32_t>* run_end = nullptr;
  const uint32_t* rows = nullptr;
  const uint32_t* local = nullptr;
  const uint8_t* first = nullptr;
  const std::vector<uint32_t>* counts = nullptr;  // groups per partition
};
uint32_t renumber_partitions(const PartitionedRows& in, uint32_t* ids, FirstRows* first_rows = nullptr);

// Slots in [0, slot_count) to ids by first appearance, on all threads;
// `slots` and `ids` may be the same array. Returns the number of groups.
uint32_t number_slots(const uint32_t* slots, size_t n, size_t slot_count, uint32_t* ids,
                      FirstRows* first_rows = nullptr);

// The same in two steps, for callers that find the slots on all threads
// themselves: when slots_in_parallel(n), lower_first_row(first, slot, row)
// for every row (first holding kNoFirstRow for each slot at the start), then
// number_slots_by_first.
// A slot without a first row yet. Named apart from the gather's kNoRow
// (a 64-bit row number): inline variables of one name are one object.
inline constexpr uint32_t kNoFirstRow = UINT32_MAX;
inline constexpr uint32_t kRankMark = uint32_t{1} << 31;
bool slots_in_parallel(size_t n);
inline void lower_first_row(std::vector<uint32_t>& first, uint32_t slot, size_t row) {
  std::atomic_ref<uint32_t> at(first[slot]);
  uint32_t seen = at.load(std::memory_order_relaxed);
  while (row < seen && !at.compare_exchange_weak(seen, static_cast<uint32_t>(row), std::memory_order_relaxed)) {
  }
}
uint32_t number_slots_by_first(const uint32_t* slots, size_t n, std::vector<uint32_t>& first, uint32_t* ids,
                               FirstRows* first_rows = nullptr);

// The first rows of slots met by one piece of rows, recorded without
// writing where other threads read: a bitmap of the slots the piece has
// met, and each slot's first row in the piece, in row order. Cheaper than
// lowering a shared first row per row when the slots are many, since then
// every thread keeps lowering the same slots' rows one after another.
class PieceFirstRows {
 public:
  // Made on the thread that fills it, so that its bitmap is cleared there.
  void start(size_t slot_count) { met_.assign((slot_count + 63) / 64, 0); }
  [[gnu::always_inline]] void see(uint32_t slot, size_t row) {
    uint64_t& word = met_[slot >> 6];
    const uint64_t bit = uint64_t{1} << (slot & 63);
    if (!(word & bit)) [[unlikely]] {
      word |= bit;
      firsts_.emplace_back(slot, static_cast<uint32_t>(row));
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>>& firsts() const { return firsts_; }

 private:
  std::vector<uint64_t> met_;
  std::vector<std::pair<uint32_t, uint32_t>> firsts_;  // slot, row
};

// Slots up to this many are tracked by piece; beyond, each piece's bitmap
// would cost more than the rows it saves.
inline constexpr size_t kPieceFirstSlots = size_t{1} << 22;

// Every slot's first row (`first` holds kNoFirstRow for each slot at the start)
// from the pieces' records, pieces given in row order.
void merge_piece_first_rows(const std::vector<PieceFirstRows>& pieces, std::vector<uint32_t>& first);

// Pieces of rows [0, n) for one pass over them on every thread: a few per
// thread, contiguous, in row order.
size_t row_pieces(size_t n);
inline size_t row_piece_start(size_t n, size_t pieces, size_t p) { return n / pieces * p + std::min(p, n % pieces); }

// Partitions of the keys: enough that each partition's table stays small
// and the threads share the work evenly.
inline constexpr unsigned kPartitionBits = 8;

// Rows are read through readers made by make_reader(): reader(row) gives the
// row's key (rows asked for in rising order). Keys are small values (numbers,
// views), copied beside their rows into their partition so that each
// partition reads its own in order. hash(key) gives a
// 64-bit hash and id(table, key, hash) the key's id in a table made by
// make_table(rows) for a partition of that many rows, new ids counting up
// from 0. Rows are counted in 32 bits: n stays below 2^31.
template <typename MakeTable, typename MakeReader, typename Hash, typename Id>
uint32_t number_by_partition(size_t n, MakeTable make_table, MakeReader make_reader, Hash hash, Id id,
                             uint32_t* ids, FirstRows* first_rows = nullptr) {
  constexpr size_t partitions = size_t{1} << kPartitionBits;
  const size_t pieces = (n + kNumberingMorsel - 1) / kNumberingMorsel;
  // Each row's partition, counted per piece of rows.
  auto parts = scratch<uint8_t>(n);
  std::vector<uint32_t> at(pieces * partitions, 0);
  parallel_for(pieces, [&](size_t k) {
    auto reader = make_reader();
    uint32_t* count = at.data() + k * partitions;
    const size_t end = std::min(n, (k + 1) * kNumberingMorsel);
    for (size_t r = k * kNumberingMorsel; r < end; ++r) {
      const uint8_t p = static_cast<uint8_t>(hash(reader(r)) >> (64 - kPartitionBits));
      parts[r] = p;
      ++count[p];
    }
    return true;
  });
  // The rows of every partition in row order: partition by partition, and
  // within one, piece by piece.
  std::vector<size_t> starts(partitions + 1, 0);
  size_t offset = 0;
  for (size_t p = 0; p < partitions; ++p) {
    starts[p] = offset;
    for (size_t k = 0; k < pieces; ++k) {
      const uint32_t c = at[k * partitions + p];
      at[k * partitions + p] = static_cast<uint32_t>(offset);
      offset += c;
    }
  }
  starts[partitions] = offset;
  const std::vector<uint32_t> run_begin = at;
  using Key = std::decay_t<decltype(make_reader()(size_t{0}))>;
  auto rows = scratch<uint32_t>(n);
  auto keys = scratch<Key>(n);
  parallel_for(pieces, [&](size_t k) {
    auto reader = make_reader();
    uint32_t* next = at.data() + k * partitions;
    const size_t end = std::min(n, (k + 1) * kNumberingMorsel);
    for (size_t r = k * kNumberingMorsel; r < end; ++r) {
      const uint32_t j = next[parts[r]]++;
      rows[j] = static_cast<uint32_t>(r);
      keys[j] = reader(r);
    }
    return true;
  });
  // Each partition numbers its rows with a table of its own, writing only
  // beside its entries, in order.
  auto local = scratch<uint32_t>(n);
  auto first = scratch<uint8_t>(n);
  std::vector<uint32_t> counts(partitions, 0);
  parallel_for(partitions, [&](size_t p) {
    auto table = make_table(starts[p + 1] - starts[p]);
    uint32_t count = 0;
    for (size_t j = starts[p]; j < starts[p + 1]; ++j) {
      const Key& key = keys[j];
      const uint32_t g = id(table, key, hash(key));
      local[j] = g;
      first[j] = g == count;
      count += g == count;
    }
    counts[p] = count;
    return true;
  });
  keys.reset();
  parts.reset();
  PartitionedRows laid{n, pieces, partitions, &run_begin, &at, rows.get(), local.get(), first.get(), &counts};
  return renumber_partitions(laid, ids, first_rows);
}

}  // namespace brumo::frame
