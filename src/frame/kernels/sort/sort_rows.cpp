// sort_rows and sort_frame: rows ordered by their first key with a
// stable radix sort, then, key by key, each run of rows the keys so far
// tie sorted by the next key. A limit first keeps only the rows whose
// first key can reach the first `limit` places.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <numeric>
#include <optional>
#include <type_traits>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/sort/column_pieces.h"
#include "frame/kernels/sort/fixed_types.h"
#include "frame/kernels/sort/key_column.h"
#include "frame/kernels/sort/order_keys.h"
#include "frame/kernels/sort/radix_sort.h"
#include "frame/kernels/sort/sort_column.h"

namespace brumo::frame {
namespace {

using sorting::KeyColumn;

// A run of places in the sorted rows whose keys so far tie.
struct Run {
  size_t begin, end;
};

struct KeyedRow {
  uint64_t key;
  uint32_t row;
};

// Rows of fewer than this many are sorted by comparing.
constexpr size_t kCompareRows = 256;

// Whether rows[0 .. count) (valid keys) are in the key's order already.
bool in_order(const KeyColumn& key, const uint32_t* rows, size_t count) {
  if (key.is_text()) {
    for (size_t i = 1; i < count; ++i)
      if (key.compare_valid(rows[i - 1], rows[i]) > 0) return false;
    return true;
  }
  for (size_t i = 1; i < count; ++i)
    if (key.key(rows[i - 1]) > key.key(rows[i])) return false;
  return true;
}

// Sorts rows[0 .. count) stably by their valid key values (no nulls among
// them), by radix on the keys, then by the texts where text prefixes tie.
void sort_valid(const KeyColumn& key, uint32_t* rows, size_t count) {
  if (count < 2) return;
  // Rows often come in order already (times within a symbol): a look
  // that stops at the first step down costs little either way.
  if (in_order(key, rows, count)) return;
  if (count <= kCompareRows) {
    std::stable_sort(rows, rows + count, [&](uint32_t a, uint32_t b) { return key.compare_valid(a, b) < 0; });
    return;
  }
  if (key.bits() <= 32) {
    // Key and row in one word: sorting the key half keeps the input order.
    ScratchVector<uint64_t> items(count), scratch(count);
    for (size_t i = 0; i < count; ++i) items[i] = (key.key(rows[i]) << 32) | rows[i];
    sorting::radix_sort<uint64_t>(items.data(), scratch.data(), count, [](uint64_t item) { return item; }, 32,
                                  32 + key.bits(), [&](size_t first, const uint64_t* sorted, size_t n) {
                                    for (size_t i = 0; i < n; ++i) rows[first + i] = static_cast<uint32_t>(sorted[i]);
                                  });
  } else {
    ScratchVector<KeyedRow> items(count), scratch(count);
    for (size_t i = 0; i < count; ++i) items[i] = KeyedRow{key.key(rows[i]), rows[i]};
    sorting::radix_sort<KeyedRow>(items.data(), scratch.data(), count, [](const KeyedRow& item) { return item.key; },
                                  0, key.bits(), [&](size_t first, const KeyedRow* sorted, size_t n) {
                                    for (size_t i = 0; i < n; ++i) rows[first + i] = sorted[i].row;
                                  });
  }
  if (!key.is_text()) return;
  // Equal prefixes: the full texts decide.
  size_t begin = 0;
  while (begin < count) {
    size_t end = begin + 1;
    while (end < count && key.key(rows[end]) == key.key(rows[begin])) ++end;
    if (end - begin > 1)
      std::stable_sort(rows + begin, rows + end, [&](uint32_t a, uint32_t b) { return key.compare_valid(a, b) < 0; });
    begin = end;
  }
}

// Sorts rows[0 .. count) stably by the key, nulls placed as it asks.
void sort_by(const KeyColumn& key, uint32_t* rows, size_t count) {
  if (count < 2) return;
  if (key.null_count() == 0) {
    sort_valid(key, rows, count);
    return;
  }
  if (count <= kCompareRows) {
    std::stable_sort(rows, rows + count, [&](uint32_t a, uint32_t b) { return key.compare(a, b) < 0; });
    return;
  }
  // Nulls aside (in their order), the values sorted, the nulls put back
  // before or after them.
  std::vector<uint32_t> nulls;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (key.valid(rows[i])) rows[kept++] = rows[i];
    else nulls.push_back(rows[i]);
  }
  sort_valid(key, rows, kept);
  if (key.nulls_last()) {
    std::copy(nulls.begin(), nulls.end(), rows + kept);
  } else {
    std::copy_backward(rows, rows + kept, rows + count);
    std::copy(nulls.begin(), nulls.end(), rows);
  }
}

// The runs of rows[run] that tie on the key (runs of one row dropped).
void tied_runs(const KeyColumn& key, const uint32_t* rows, Run run, std::vector<Run>& out) {
  size_t begin = run.begin;
  while (begin < run.end) {
    size_t end = begin + 1;
    while (end < run.end && key.compare(rows[begin], rows[end]) == 0) ++end;
    if (end - begin > 1) out.push_back(Run{begin, end});
    begin = end;
  }
}

// Sorts the rows (in input order) by every key in turn.
void sort_by_keys(const std::vector<KeyColumn>& keys, uint32_t* rows, size_t count) {
  sort_by(keys[0], rows, count);
  std::vector<Run> runs;
  if (keys.size() > 1) tied_runs(keys[0], rows, Run{0, count}, runs);
  for (size_t k = 1; k < keys.size() && !runs.empty(); ++k) {
    const KeyColumn& key = keys[k];
    const bool more = k + 1 < keys.size();
    // Long runs sort in parallel on their own; the short ones are shared
    // out among the threads.
    std::vector<Run> next;
    std::vector<Run> small;
    for (const Run& run : runs) {
      if (run.end - run.begin >= sorting::kParallelItems) {
        sort_by(key, rows + run.begin, run.end - run.begin);
        if (more) tied_runs(key, rows, run, next);
      } else {
        small.push_back(run);
      }
    }
    std::vector<std::vector<Run>> found(small.size());
    parallel_ranges(small.size(), 64, [&](size_t begin, size_t end) {
      for (size_t r = begin; r < end; ++r) {
        sort_by(key, rows + small[r].begin, small[r].end - small[r].begin);
        if (more) tied_runs(key, rows, small[r], found[r]);
      }
    });
    for (auto& f : found) next.insert(next.end(), f.begin(), f.end());
    std::sort(next.begin(), next.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    runs = std::move(next);
  }
}

// The rows 0 .. n of the key column cut into pieces for the pool.
struct Pieces {
  size_t count, step, n;
  size_t begin(size_t p) const { return p * step; }
  size_t end(size_t p) const { return std::min(n, (p + 1) * step); }
};

Pieces pieces_of(size_t n) {
  const size_t count = std::max<size_t>(1, std::min(parallel_width() * 4, n / 65536));
  return Pieces{count, (n + count - 1) / count, n};
}

// The leading bits every valid key shares: their number, and the keys'
// value there.
std::pair<int, uint64_t> common_prefix(const KeyColumn& key, const Pieces& pieces) {
  std::vector<uint64_t> lows(pieces.count, ~uint64_t{0}), highs(pieces.count, 0);
  parallel_for(pieces.count, [&](size_t p) {
    uint64_t low = ~uint64_t{0}, high = 0;
    for (size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
      const auto row = static_cast<uint32_t>(i);
      if (!key.valid(row)) continue;
      low = std::min(low, key.key(row));
      high = std::max(high, key.key(row));
    }
    lows[p] = low;
    highs[p] = high;
    return true;
  });
  const uint64_t low = *std::min_element(lows.begin(), lows.end());
  const uint64_t high = *std::max_element(highs.begin(), highs.end());
  const int bits = key.bits();
  if (low > high) return {0, 0};  // no valid key
  const uint64_t differ = low ^ high;
  // Bits at and above the key's width are zero in every key.
  const int shared = differ == 0 ? bits : std::min(bits, std::countl_zero(differ) - (64 - bits));
  return {shared, shared == 0 ? 0 : low >> (bits - shared)};
}

// The largest key value among the first `wanted` (1-based) of the valid
// keys in order, by radix selection: past the bits all keys share, the
// keys are scanned once per digit from the top until the digit's bucket
// is small. Every row whose key is at most the value returned can reach
// the first places.
uint64_t key_threshold(const KeyColumn& key, int64_t wanted) {
  const auto n = static_cast<size_t>(key.rows());
  constexpr int kDigit = 11;
  constexpr size_t kBuckets = size_t{1} << kDigit;
  const Pieces pieces = pieces_of(n);
  auto [known, prefix] = common_prefix(key, pieces);  // leading bits of the threshold found so far
  auto rank = static_cast<uint64_t>(wanted);
  const int bits = key.bits();
  while (known < bits) {
    const int digit = std::min(kDigit, bits - known);
    const int shift = bits - known - digit;
    std::vector<std::vector<uint64_t>> counts(pieces.count, std::vector<uint64_t>(kBuckets, 0));
    parallel_for(pieces.count, [&](size_t p) {
      auto& c = counts[p];
      for (size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
        const auto row = static_cast<uint32_t>(i);
        if (!key.valid(row)) continue;
        const uint64_t k = key.key(row);
        if (known > 0 && (k >> (bits - known)) != prefix) continue;
        ++c[(k >> shift) & ((uint64_t{1} << digit) - 1)];
      }
      return true;
    });
    uint64_t below = 0;
    size_t d = 0;
    uint64_t here = 0;
    for (; d < (size_t{1} << digit); ++d) {
      here = 0;
      for (const auto& c : counts) here += c[d];
      if (below + here >= rank) break;
      below += here;
    }
    prefix = (prefix << digit) | d;
    known += digit;
    rank -= below;
    if (here <= 4096) break;
  }
  // Everything under the prefix found.
  const int rest = bits - known;
  return rest >= 64 ? ~uint64_t{0} : (rest == 0 ? prefix : ((prefix << rest) | ((uint64_t{1} << rest) - 1)));
}

// Limits up to this many find their rows by a bounded set of pairs per piece.
constexpr int64_t kHeapLimit = 4096;

// The order of (key, row) pairs: by key, ties to the earlier row, or the
// later with later_first.
struct KeyedRowOrder {
  bool later_first;
  bool operator()(const KeyedRow& a, const KeyedRow& b) const {
    return a.key != b.key ? a.key < b.key : (later_first ? a.row > b.row : a.row < b.row);
  }
};

// The `count` least (key, row) pairs of those added, found through a
// buffer of candidates: a pair not before the worst of those kept is
// passed over, and a full buffer is cut back to its `count` least by a
// selection, which sets that worst. Pairs that come in order (the last
// rows of an ascending sort read from the end, each beating every pair so
// far) cost a copy each and a share of the cut, where a heap would sift
// every one through it.
class LeastPairs {
 public:
  LeastPairs(size_t count, KeyedRowOrder before)
      : count_(count), kept_(std::max<size_t>(2 * count, 1024)), before_(before) {}
  [[gnu::always_inline]] inline void add(const KeyedRow& item) {
    if (cut_once_ && !before_(item, worst_)) return;
    kept_[size_++] = item;
    if (size_ == kept_.size()) cut();
  }
  // At most `count` pairs, in no order.
  std::vector<KeyedRow> take() {
    if (size_ > count_) cut();
    kept_.resize(size_);
    return std::move(kept_);
  }

 private:
  void cut() {
    const auto end = kept_.begin() + static_cast<ptrdiff_t>(size_);
    std::nth_element(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(count_ - 1), end, before_);
    size_ = count_;
    worst_ = kept_[count_ - 1];
    cut_once_ = true;
  }
  size_t count_;
  std::vector<KeyedRow> kept_;
  size_t size_ = 0;
  KeyedRowOrder before_;
  KeyedRow worst_{};
  bool cut_once_ = false;
};

// The rows of the `count` least pairs of all pieces' least pairs, in that order.
SortedRows least_of_pieces(const std::vector<std::vector<KeyedRow>>& pieces, size_t count,
                          const KeyedRowOrder& before) {
  std::vector<KeyedRow> all;
  for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  const size_t kept = std::min(count, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(kept), all.end(), before);
  SortedRows rows(kept);
  for (size_t i = 0; i < kept; ++i) rows[i] = all[i].row;
  return rows;
}

// The first `wanted` valid rows of the stable order by the key's numbers
// alone (ties to the earlier row, or the later with later_first), in input
// order: each piece keeps its `wanted` least (key, row) pairs,
// and the least of those are the rows. One pass over the keys.
SortedRows least_rows(const KeyColumn& key, int64_t wanted, bool later_first) {
  const Pieces pieces = pieces_of(static_cast<size_t>(key.rows()));
  const auto count = static_cast<size_t>(wanted);
  std::vector<std::vector<KeyedRow>> kept(pieces.count);
  const KeyedRowOrder before{later_first};
  parallel_for(pieces.count, [&](size_t p) {
    LeastPairs least(count, before);
    for (size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
      const auto row = static_cast<uint32_t>(i);
      if (!key.valid(row)) continue;
      least.add(KeyedRow{key.key(row), row});
    }
    kept[p] = least.take();
    return true;
  });
  SortedRows rows = least_of_pieces(kept, count, before);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The first `wanted` rows of the stable order by one key of plain numbers
// or times without nulls, in that order (ties to the earlier row, or the
// later with later_first), read straight from the column's values: each
// piece keeps its least (key, row) pairs, and no key is written
// for any other row. Nothing for any other key.
std::optional<SortedRows> least_rows_of_values(const arrow::ChunkedArray& column, SortOrder order, int64_t wanted,
                                               bool later_first) {
  if (column.null_count() != 0 || wanted <= 0 || wanted > kHeapLimit) return std::nullopt;
  int bits = 0;
  sorting::visit_fixed(*column.type(), [&](auto stored) {
    using C = typename decltype(stored)::type;
    if constexpr (!std::is_same_v<C, bool>) bits = sorting::key_bits<C>();
  });
  if (bits == 0) return std::nullopt;
  const uint64_t flip = !order.descending ? 0 : bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
  const auto pieces = sorting::column_pieces(column);
  const auto count = static_cast<size_t>(wanted);
  std::vector<std::vector<KeyedRow>> kept(pieces.size());
  const KeyedRowOrder before{later_first};
  parallel_for(pieces.size(), [&](size_t p) {
    const sorting::ColumnPiece& piece = pieces[p];
    LeastPairs least(count, before);
    sorting::visit_fixed(*piece.chunk->type(), [&](auto stored) {
      using C = typename decltype(stored)::type;
      if constexpr (!std::is_same_v<C, bool>) {
        const C* values = sorting::stored_values<C>(*piece.chunk);
        for (int64_t i = piece.begin; i < piece.end; ++i)
          least.add(KeyedRow{static_cast<uint64_t>(sorting::row_key<C>(values[i])) ^ flip,
                             static_cast<uint32_t>(piece.first_row + i)});
      }
    });
    kept[p] = least.take();
    return true;
  });
  SortedRows rows = least_of_pieces(kept, count, before);
  return rows;
}

// The rows (in input order) that can reach the first `limit` places:
// every row with a first key not beyond the limit's, with its nulls when
// they come first or are needed. With only one key (not a text), rows tied
// with the last place past the limit cannot reach it and are left out:
// ties go to the earlier rows, or the later when the order is read
// backwards (later_first).
SortedRows limit_candidates(const KeyColumn& key, int64_t limit, bool only_key, bool later_first) {
  const int64_t n = key.rows(), nulls = key.null_count(), values = n - nulls;
  const bool with_nulls = key.nulls_last() ? limit > values : nulls > 0;
  const int64_t wanted = key.nulls_last() ? std::min(limit, values) : limit - nulls;
  const bool with_values = wanted > 0;
  if (only_key && !key.is_text() && nulls == 0 && with_values && wanted <= kHeapLimit)
    return least_rows(key, wanted, later_first);
  uint64_t threshold = 0;
  if (with_values && wanted <= kHeapLimit) {
    const SortedRows least = least_rows(key, wanted, later_first);
    for (uint32_t row : least) threshold = std::max(threshold, key.key(row));
  } else if (with_values) {
    threshold = key_threshold(key, wanted);
  }
  // Each piece's rows found apart, then laid end to end in order.
  const Pieces pieces = pieces_of(static_cast<size_t>(n));
  std::vector<std::vector<uint32_t>> found(pieces.count);
  parallel_for(pieces.count, [&](size_t p) {
    for (size_t i = pieces.begin(p); i < pieces.end(p); ++i) {
      const auto row = static_cast<uint32_t>(i);
      if (key.valid(row) ? (with_values && key.key(row) <= threshold) : with_nulls) found[p].push_back(row);
    }
    return true;
  });
  SortedRows rows;
  size_t total = 0;
  for (const auto& f : found) total += f.size();
  rows.reserve(total);
  for (const auto& f : found) rows.insert(rows.end(), f.begin(), f.end());
  return rows;
}

// Arrow's sort, for key types without a key column of ours.
Result<SortedRows> general_sort(std::span<const SortKey> keys, int64_t rows, std::optional<int64_t> limit,
                                bool from_end) {
  namespace cp = arrow::compute;
  BRUMO_TRY(ensure_compute());
  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  std::vector<cp::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Symbols order by their texts; text views have no kernel here.
    BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(Series("k", keys[i].column)));
    BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(decoded));
    const std::string name = "k" + std::to_string(i);
    fields.push_back(arrow::field(name, plain.type()));
    columns.push_back(plain.data());
    sort_keys.emplace_back(name, keys[i].order.descending ? cp::SortOrder::Descending : cp::SortOrder::Ascending,
                           keys[i].order.nulls_last ? cp::NullPlacement::AtEnd : cp::NullPlacement::AtStart);
  }
  cp::SortOptions options(sort_keys);
  auto table = arrow::Table::Make(arrow::schema(fields), columns, rows);
  FRAME_ASSIGN_OR_RETURN(auto indices, cp::SortIndices(arrow::Datum(table), options));
  const auto& order = static_cast<const arrow::UInt64Array&>(*indices);
  const int64_t count = limit ? std::min(*limit, order.length()) : order.length();
  const int64_t first = from_end ? order.length() - count : 0;
  SortedRows out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<uint32_t>(order.Value(first + i));
  return out;
}

}  // namespace

Result<SortedRows> sort_rows(std::span<const SortKey> keys, int64_t rows, std::optional<int64_t> limit,
                             bool from_end) {
  if (rows >= int64_t{UINT32_MAX}) return BrumoErr::Err("cannot sort more than 4294967294 rows");
  if (limit) limit = std::clamp<int64_t>(*limit, 0, rows);
  // The last rows of an order are the first of the reverse order: every
  // key turned round (direction and nulls), and the rows taken from the
  // end so that ties run against the input order too.
  const bool reversed = limit && from_end && *limit < rows && !keys.empty();
  if (limit && *limit < rows && keys.size() == 1 && keys[0].column->length() == rows) {
    const SortOrder order = reversed ? SortOrder{!keys[0].order.descending, !keys[0].order.nulls_last} : keys[0].order;
    if (auto least = least_rows_of_values(*keys[0].column, order, *limit, reversed)) {
      // Read backwards, the reversed order's first rows are the last ones.
      if (reversed) std::reverse(least->begin(), least->end());
      return std::move(*least);
    }
  }
  std::vector<KeyColumn> columns;
  for (const SortKey& key : keys) {
    if (key.column->length() != rows) return BrumoErr::Err("sort keys of unequal lengths");
    const SortOrder order = reversed ? SortOrder{!key.order.descending, !key.order.nulls_last} : key.order;
    BRUMO_ASSIGN_OR_RETURN(auto column, KeyColumn::read(*key.column, order));
    if (!column) return general_sort(keys, rows, limit, from_end);
    columns.push_back(std::move(*column));
  }
  SortedRows out;
  if (limit && *limit < rows && !columns.empty()) {
    out = limit_candidates(columns[0], *limit, columns.size() == 1, reversed);
    if (reversed) std::reverse(out.begin(), out.end());
  } else {
    out.resize(static_cast<size_t>(rows));
    parallel_ranges(out.size(), 1 << 16, [&](size_t begin, size_t end) {
      std::iota(out.begin() + static_cast<ptrdiff_t>(begin), out.begin() + static_cast<ptrdiff_t>(end),
                static_cast<uint32_t>(begin));
    });
  }
  if (!columns.empty()) sort_by_keys(columns, out.data(), out.size());
  if (limit && static_cast<int64_t>(out.size()) > *limit) {
    if (from_end && !reversed) out.erase(out.begin(), out.end() - *limit);
    else out.resize(static_cast<size_t>(*limit));
  }
  if (reversed) std::reverse(out.begin(), out.end());
  return out;
}

Result<DataFrame> sort_frame(const DataFrame& df, std::span<const SortKey> keys, std::optional<int64_t> limit,
                             bool from_end) {
  BRUMO_ASSIGN_OR_RETURN(SortedRows rows, sort_rows(keys, df.height(), limit, from_end));
  // The table's own fields (a gather may hand text views back as plain
  // texts: the field takes the type it now has).
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  arrow::FieldVector fields;
  const auto& schema = *df.table()->schema();
  BRUMO_ASSIGN_OR_RETURN(auto taken, take_columns(df.columns(), std::span<const uint32_t>(rows)));
  for (int i = 0; i < df.width(); ++i) {
    const auto& column = taken[static_cast<size_t>(i)];
    fields.push_back(schema.field(i)->WithType(column.type()));
    columns.push_back(column.data());
  }
  return DataFrame(arrow::Table::Make(arrow::schema(std::move(fields), schema.metadata()), std::move(columns),
                                      static_cast<int64_t>(rows.size())));
}

}  // namespace brumo::frame
