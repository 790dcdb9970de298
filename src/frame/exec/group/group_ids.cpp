#include "frame/exec/group/group_ids.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/column/type_dispatch.h"
#include "frame/exec/group/first_seen.h"
#include "frame/exec/group/hash_ids.h"
#include "frame/exec/group/int_keys.h"
#include "frame/exec/group/parallel_numbering.h"
#include "frame/exec/group/shared_text_ids.h"
#include "frame/exec/group/text_reader.h"
#include "frame/kernels/float_keys.h"
#include "frame/kernels/row_groups.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// One key's rows as dense ids in first-appearance order; or, where only
// telling groups apart matters (a key among several, whose combined codes
// are numbered afterwards), as codes below `count` in no particular order,
// some perhaps unused, which saves numbering each key by its first rows.
struct KeyIds {
  ScratchVector<uint32_t> ids;
  uint32_t count = 0;
  FirstRows first_rows;  // each group's first row, when found on the way
  bool first_known = false;
};

// Slots to ids numbered by first appearance, in place.
uint32_t renumber(ScratchVector<uint32_t>& slots, size_t slot_count) {
  FirstSeen seen(slot_count);
  for (auto& s : slots) s = seen.id(s);
  return seen.count();
}

bool has_nulls(const arrow::ChunkedArray& data) { return data.null_count() > 0; }

// The largest table of slots indexed directly: a few times the rows, and
// never so large that clearing it costs more than the rows do.
size_t direct_limit(int64_t height) {
  return std::min<size_t>(std::max<size_t>(static_cast<size_t>(height) * 2, size_t{1} << 16), size_t{1} << 26);
}

std::vector<size_t> chunk_starts(const arrow::ChunkedArray& data) {
  std::vector<size_t> starts{0};
  for (const auto& c : data.chunks()) starts.push_back(starts.back() + static_cast<size_t>(c->length()));
  return starts;
}

// 64-bit keys, key(row) for rows [0, n), to ids by first appearance: on
// every thread, a partition of the keys each, when the rows are many.
template <typename Key>
uint32_t number_keys(size_t n, Key key, uint32_t* ids, FirstRows* first_rows) {
  if (!numbering_in_parallel(n)) {
    // Sized for every row, as the keys are mostly many: growing it would
    // move every key it holds at each doubling.
    IntIds table(n);
    first_rows->clear();
    for (size_t r = 0; r < n; ++r) {
      ids[r] = table.id(key(r));
      if (ids[r] == first_rows->size()) first_rows->push_back(static_cast<int64_t>(r));
    }
    return table.count();
  }
  return number_by_partition(
      n, [](size_t rows) { return IntIds(rows); }, [&] { return key; },
      [](uint64_t k) { return IntIds::hash(k); },
      [](IntIds& table, uint64_t k, uint64_t h) { return table.id_hashed(k, h); }, ids, first_rows);
}

KeyIds int_ids(const arrow::ChunkedArray& data, int64_t height, bool ordered) {
  const bool nulls = has_nulls(data);
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  std::mutex bounds;
  for (const auto& chunk : data.chunks()) {
    visit_ints(*chunk, [&](const auto* v) {
      parallel_ranges(static_cast<size_t>(chunk->length()), kNumberingMorsel, [&](size_t begin, size_t end) {
        int64_t l = std::numeric_limits<int64_t>::max(), h = std::numeric_limits<int64_t>::min();
        for (size_t i = begin; i < end; ++i) {
          if (nulls && chunk->IsNull(static_cast<int64_t>(i))) continue;
          const int64_t x = static_cast<int64_t>(v[i]);
          l = std::min(l, x);
          h = std::max(h, x);
        }
        std::lock_guard<std::mutex> hold(bounds);
        lo = std::min(lo, l);
        hi = std::max(hi, h);
      });
    });
  }
  KeyIds out;
  out.ids.resize(static_cast<size_t>(height));
  uint32_t* ids = out.ids.data();
  const bool any = lo <= hi;
  const uint64_t span = any ? static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) : 0;
  if (span < direct_limit(height)) {
    const uint64_t range = any ? span + 1 : 0;
    const uint32_t null_slot = static_cast<uint32_t>(range);
    const size_t n = out.ids.size();
    size_t row = 0;
    for (const auto& chunk : data.chunks()) {
      uint32_t* slots = ids + row;
      visit_ints(*chunk, [&](const auto* v) {
        parallel_ranges(static_cast<size_t>(chunk->length()), kNumberingMorsel, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i)
            slots[i] = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v[i])) - lo);
          if (!nulls) return;
          for (size_t i = begin; i < end; ++i)
            if (chunk->IsNull(static_cast<int64_t>(i))) slots[i] = null_slot;
        });
      });
      row += static_cast<size_t>(chunk->length());
    }
    if (!ordered) {
      out.count = static_cast<uint32_t>(range + 1);
      return out;
    }
    out.count = number_slots(ids, n, range + 1, ids, &out.first_rows);
    out.first_known = true;
    return out;
  }
  if (!nulls && data.num_chunks() == 1) {
    visit_ints(*data.chunk(0), [&](const auto* v) {
      out.count = number_keys(static_cast<size_t>(height), [&](size_t r) { return static_cast<uint64_t>(v[r]); }, ids,
                              &out.first_rows);
    });
    out.first_known = true;
    return out;
  }
  IntIds table(1024);
  uint32_t null_slot = UINT32_MAX;
  int64_t row = 0;
  for (const auto& chunk : data.chunks()) {
    const int64_t n = chunk->length();
    visit_ints(*chunk, [&](const auto* v) {
      for (int64_t i = 0; i < n; ++i) {
        ids[row + i] = nulls && chunk->IsNull(i) ? null_slot : table.id(static_cast<uint64_t>(v[i]));
      }
    });
    row += n;
  }
  out.count = table.count();
  if (nulls) {
    // Nulls are a group of their own, placed where their first row falls.
    for (auto& id : out.ids)
      if (id == UINT32_MAX) id = out.count;
    out.count = renumber(out.ids, out.count + 1);
  }
  return out;
}

// Rows per morsel: large enough that starting a task is noise, small
// enough to spread a column over every thread.
constexpr int64_t kMorselRows = 1 << 16;

// A piece of a column: rows [start, start + length) of one chunk, which
// are rows [row, row + length) of the column.
struct Morsel {
  int chunk = 0;
  int64_t start = 0, length = 0, row = 0;
};

std::vector<Morsel> morsels_of(const arrow::ChunkedArray& data, int64_t rows_per_morsel = kMorselRows) {
  std::vector<Morsel> out;
  int64_t row = 0;
  for (int c = 0; c < data.num_chunks(); ++c) {
    const int64_t n = data.chunk(c)->length();
    for (int64_t start = 0; start < n; start += rows_per_morsel) {
      const int64_t length = std::min<int64_t>(rows_per_morsel, n - start);
      out.push_back(Morsel{c, start, length, row + start});
    }
    row += n;
  }
  return out;
}

// One morsel's texts numbered by first appearance within it; nulls are
// marked, and where the first null fell among the new texts is kept.
struct LocalTexts {
  TextIds table{256};
  uint32_t null_rank = UINT32_MAX;
};

template <typename ArrayT>
void local_text_rows(const arrow::Array& chunk, const Morsel& m, LocalTexts& local, uint32_t* ids) {
  const auto& a = static_cast<const ArrayT&>(chunk);
  const TextReader<ArrayT> text(a);
  const bool nulls = a.null_count() > 0;
  for (int64_t i = 0; i < m.length; ++i) {
    const int64_t at = m.start + i;
    if (nulls && a.IsNull(at)) {
      if (local.null_rank == UINT32_MAX) local.null_rank = local.table.count();
      ids[i] = UINT32_MAX;
    } else {
      ids[i] = local.table.id(text(at));
    }
  }
}

// Ids numbered by first appearance: a row is its group's first exactly when
// its id exceeds every id before it. Pieces on the pool, each starting from
// the largest id of the pieces before it.
std::vector<int64_t> first_rows_of(const ScratchVector<uint32_t>& ids, uint32_t count) {
  std::vector<int64_t> first(count);
  const size_t n = ids.size();
  const size_t pieces = (n + kNumberingMorsel - 1) / kNumberingMorsel;
  std::vector<int64_t> top(pieces + 1, -1);  // the largest id before each piece
  parallel_for(pieces, [&](size_t k) {
    const size_t end = std::min(n, (k + 1) * kNumberingMorsel);
    int64_t m = -1;
    for (size_t i = k * kNumberingMorsel; i < end; ++i) m = std::max<int64_t>(m, ids[i]);
    top[k + 1] = m;
    return true;
  });
  for (size_t k = 1; k <= pieces; ++k) top[k] = std::max(top[k], top[k - 1]);
  parallel_for(pieces, [&](size_t k) {
    const size_t end = std::min(n, (k + 1) * kNumberingMorsel);
    int64_t m = top[k];
    for (size_t i = k * kNumberingMorsel; i < end; ++i)
      if (static_cast<int64_t>(ids[i]) > m) {
        m = ids[i];
        first[ids[i]] = static_cast<int64_t>(i);
      }
    return true;
  });
  return first;
}

// Equal texts; short ones compared as two words rather than through a call.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  uint64_t a0, a1, b0, b1;
  load_words(a, a0, a1);
  load_words(b, b0, b1);
  return a0 == b0 && a1 == b1;
}

// Texts with many distinct values and no nulls: numbered by their 64-bit
// hashes (on every thread, a partition of the hashes each), then checked
// against the first text of their group. False (with nothing kept) if two
// texts share a hash.
template <typename ArrayT>
bool texts_by_hash(const arrow::ChunkedArray& data, size_t n, KeyIds& out) {
  std::vector<TextReader<ArrayT>> chunks;
  for (const auto& c : data.chunks()) chunks.emplace_back(static_cast<const ArrayT&>(*c));
  const auto starts = chunk_starts(data);
  auto each_text = [&](auto&& visit) {
    for (size_t c = 0; c < chunks.size(); ++c)
      parallel_ranges(starts[c + 1] - starts[c], kNumberingMorsel, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) visit(starts[c] + i, chunks[c](static_cast<int64_t>(i)));
      });
  };
  auto hashes = scratch<uint64_t>(n);
  each_text([&](size_t row, std::string_view text) { hashes[row] = TextIds::hash(text); });
  out.ids.resize(n);
  out.count = number_keys(n, [&](size_t r) { return hashes[r]; }, out.ids.data(), &out.first_rows);
  out.first_known = true;
  hashes.reset();
  // The first text of every group, in group order.
  const auto& first_rows = out.first_rows;
  std::vector<std::string_view> first(out.count);
  parallel_ranges(out.count, kNumberingMorsel, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) {
      const size_t row = static_cast<size_t>(first_rows[g]);
      const size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
      first[g] = chunks[c](static_cast<int64_t>(row - starts[c]));
    }
  });
  std::atomic<bool> clash{false};
  each_text([&](size_t row, std::string_view text) {
    if (!same_text(text, first[out.ids[row]])) clash.store(true, std::memory_order_relaxed);
  });
  if (!clash.load()) return true;
  out.first_known = false;
  return false;
}

// How many distinct texts a column holds, judged from the `seen` distinct
// ones among its first `sample` rows as if the rows were drawn evenly: the
// k for which k (1 - e^(-sample/k)) = seen. Infinite when nearly every row
// of the sample was new.
double distinct_estimate(size_t seen, size_t sample) {
  if (seen * 20 >= sample * 19) return std::numeric_limits<double>::infinity();
  const double m = static_cast<double>(sample), d = static_cast<double>(seen);
  double lo = d, hi = 1e15;
  for (int step = 0; step < 100; ++step) {
    const double k = std::sqrt(lo * hi);
    if (k * -std::expm1(-m / k) < d) {
      lo = k;
    } else {
      hi = k;
    }
  }
  return hi;
}

// Calls body(chunk, from, to, row) for the part of rows [begin, end) in
// each chunk: positions [from, to) of the chunk, which are rows from `row`.
template <typename Body>
void each_chunk_part(const std::vector<size_t>& starts, size_t begin, size_t end, Body&& body) {
  size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
  for (; begin < end && c + 1 < starts.size(); ++c) {
    const size_t stop = std::min(end, starts[c + 1]);
    if (stop > begin) body(c, begin - starts[c], stop - starts[c], begin);
    begin = std::max(begin, stop);
  }
}

// Texts numbered into one table shared by every thread, then renumbered by
// first row. False (with nothing kept) when the table fills up: the texts
// were more than the first rows suggested.
template <typename ArrayT>
bool texts_by_shared_table(const arrow::ChunkedArray& data, size_t n, size_t limit, bool ordered, KeyIds& out) {
  SharedTextIds table(limit);
  // The nulls' id, taken by the first null met.
  constexpr uint32_t kNoNullId = UINT32_MAX;
  std::atomic<uint32_t> null_id{kNoNullId};
  std::atomic<bool> full{false};
  uint32_t* slots = out.ids.data();
  const auto starts = chunk_starts(data);
  std::vector<TextReader<ArrayT>> texts;
  for (const auto& c : data.chunks()) texts.emplace_back(static_cast<const ArrayT&>(*c));
  const size_t pieces = row_pieces(n);
  std::vector<PieceFirstRows> firsts(pieces);
  parallel_for(pieces, [&](size_t p) {
    PieceFirstRows& mine = firsts[p];
    mine.start(limit);
    each_chunk_part(starts, row_piece_start(n, pieces, p), row_piece_start(n, pieces, p + 1),
                    [&](size_t c, size_t from, size_t to, size_t row) {
      const auto& chunk = *data.chunk(static_cast<int>(c));
      const bool nulls = chunk.null_count() > 0;
      const auto& text = texts[c];
      // Rows a block at a time: every row's slot is asked for before the
      // first is looked at.
      constexpr size_t kBlock = 16;
      SharedTextIds::Probe probes[kBlock];
      for (size_t block = from; block < to && !full.load(std::memory_order_relaxed); block += kBlock) {
        const size_t count = std::min(kBlock, to - block);
        for (size_t k = 0; k < count; ++k) {
          const auto at = static_cast<int64_t>(block + k);
          // A null's view may point anywhere: never read.
          if (!nulls || chunk.IsValid(at)) probes[k] = table.prepare(text(at));
        }
        for (size_t k = 0; k < count; ++k) {
          const size_t i = block + k;
          uint32_t id;
          if (nulls && chunk.IsNull(static_cast<int64_t>(i))) {
            id = null_id.load(std::memory_order_relaxed);
            if (id == kNoNullId) {
              const uint32_t fresh = table.extra_id();
              id = null_id.compare_exchange_strong(id, fresh) ? fresh : id;
            }
          } else {
            id = table.id(probes[k]);
          }
          if (id == SharedTextIds::kFull) {
            full.store(true, std::memory_order_relaxed);
            return;
          }
          slots[row + (i - from)] = id;
          mine.see(id, row + (i - from));
        }
      }
    });
    return !full.load();
  });
  if (full.load() || table.full()) return false;
  if (!ordered) {
    out.count = table.count();
    return true;
  }
  std::vector<uint32_t> first(table.count(), kNoFirstRow);
  merge_piece_first_rows(firsts, first);
  firsts.clear();
  out.count = number_slots_by_first(slots, n, first, out.ids.data(), &out.first_rows);
  out.first_known = true;
  return true;
}

// The most distinct texts numbered through one shared table: beyond it the
// table (24 bytes a slot, at least three slots a text) outgrows the caches
// every thread shares, and splitting the rows by hash does better.
constexpr double kSharedTextLimit = 1 << 18;

// The tables of morsels without nulls meet in row order, a partition of
// their texts per task; every morsel's ids are then renumbered.
uint32_t merge_texts(const std::vector<LocalTexts>& locals, const std::vector<Morsel>& morsels, uint32_t* ids) {
  std::vector<uint32_t> first_entry{0};
  for (const auto& l : locals) first_entry.push_back(first_entry.back() + l.table.count());
  std::vector<uint32_t> group_of(first_entry.back());
  auto make_reader = [&] {
    return [&, k = size_t{0}](size_t e) mutable {
      while (e >= first_entry[k + 1]) ++k;
      if (e < first_entry[k]) k = static_cast<size_t>(std::upper_bound(first_entry.begin(), first_entry.end(), e) - first_entry.begin()) - 1;
      return locals[k].table.text(static_cast<uint32_t>(e - first_entry[k]));
    };
  };
  const uint32_t count = number_by_partition(
      group_of.size(), [](size_t rows) { return TextIds(rows); }, make_reader, [](std::string_view t) { return TextIds::hash(t); },
      [](TextIds& table, std::string_view t, uint64_t h) { return table.id_hashed(t, h); }, group_of.data());
  parallel_for(morsels.size(), [&](size_t k) {
    const Morsel& m = morsels[k];
    const uint32_t* map = group_of.data() + first_entry[k];
    for (int64_t i = 0; i < m.length; ++i) ids[m.row + i] = map[ids[m.row + i]];
    return true;
  });
  return count;
}

// f called with the array class of a text column's layout: the views are
// the one left once the two offset layouts are told apart.
template <typename F>
decltype(auto) by_text_layout(arrow::Type::type id, F&& f) {
  return visit_text_array(id, f, [&]() -> decltype(auto) { return f.template operator()<arrow::StringViewArray>(); });
}

// One morsel's rows numbered into `local`, whatever the text layout.
void number_morsel(const arrow::ChunkedArray& data, const Morsel& m, LocalTexts& local, uint32_t* ids) {
  const auto& chunk = *data.chunk(m.chunk);
  by_text_layout(chunk.type_id(), [&]<typename A>() { local_text_rows<A>(chunk, m, local, ids + m.row); });
}

// Many distinct texts numbered in one pass over every row: through one
// shared table when the first morsel suggests they fit it, else by hash
// when there are no nulls. False (with nothing kept) when neither applies
// or the pass gave up.
bool texts_in_one_pass(const arrow::ChunkedArray& data, const LocalTexts& first, int64_t first_rows, bool ordered,
                       KeyIds& out) {
  const size_t n = out.ids.size();
  const double distinct = distinct_estimate(first.table.count() + (first.null_rank != UINT32_MAX ? 1 : 0),
                                            static_cast<size_t>(first_rows));
  if (distinct <= kSharedTextLimit) {
    // Room for half as many again as expected, since the first rows
    // only suggest how many there are.
    const size_t limit = std::max<size_t>(static_cast<size_t>(distinct * 1.5), kMorselRows);
    if (by_text_layout(data.type()->id(),
                       [&]<typename A>() { return texts_by_shared_table<A>(data, n, limit, ordered, out); }))
      return true;
  }
  return !has_nulls(data) &&
         by_text_layout(data.type()->id(), [&]<typename A>() { return texts_by_hash<A>(data, n, out); });
}

// Many distinct texts in a few large morsels, two per thread, each numbered
// into a table of its own sized from the `expected` texts of a morsel.
std::vector<LocalTexts> number_large_morsels(const arrow::ChunkedArray& data, std::vector<Morsel>& morsels,
                                             int64_t height, size_t expected, uint32_t* ids) {
  const int64_t wanted = static_cast<int64_t>(parallel_width() * 2);
  morsels = morsels_of(data, std::max<int64_t>(kMorselRows, (height + wanted - 1) / wanted));
  std::vector<LocalTexts> locals(morsels.size());
  parallel_for(morsels.size(), [&](size_t k) {
    locals[k].table = TextIds(std::min<size_t>(expected * 4, static_cast<size_t>(morsels[k].length)));
    number_morsel(data, morsels[k], locals[k], ids);
    return true;
  });
  return locals;
}

// The morsels' tables (one for all of them when `one_table`) met in row
// order on one thread, nulls taking their place among the texts, and every
// morsel's ids renumbered on the pool. Returns the number of groups.
uint32_t merge_in_row_order(const std::vector<LocalTexts>& locals, const std::vector<Morsel>& morsels, bool one_table,
                            uint32_t* ids) {
  const size_t tables = one_table ? 1 : morsels.size();
  TextIds global(1024);
  std::vector<uint32_t> final_of_text;  // global text id -> group id
  uint32_t next = 0, null_id = UINT32_MAX;
  std::vector<std::vector<uint32_t>> remap(tables);
  for (size_t k = 0; k < tables; ++k) {
    const LocalTexts& local = locals[k];
    auto& map = remap[k];
    map.resize(local.table.count());
    for (uint32_t j = 0; j <= local.table.count(); ++j) {
      if (j == local.null_rank && null_id == UINT32_MAX) null_id = next++;
      if (j == local.table.count()) break;
      if (one_table) {
        map[j] = next++;
        continue;
      }
      const uint32_t g = global.id(local.table.text(j));
      if (g == final_of_text.size()) final_of_text.push_back(next++);
      map[j] = final_of_text[g];
    }
  }
  parallel_for(morsels.size(), [&](size_t k) {
    const Morsel& m = morsels[k];
    const auto& map = remap[one_table ? 0 : k];
    uint32_t* row_ids = ids + m.row;
    for (int64_t i = 0; i < m.length; ++i) row_ids[i] = row_ids[i] == UINT32_MAX ? null_id : map[row_ids[i]];
    return true;
  });
  return next;
}

// Texts in morsels on the pool, each with a table of its own; the tables
// then meet in row order (so that first appearances stay first) and every
// morsel's ids are renumbered on the pool again.
KeyIds text_ids(const arrow::ChunkedArray& data, int64_t height, bool ordered) {
  KeyIds out;
  out.ids.resize(static_cast<size_t>(height));
  uint32_t* ids = out.ids.data();
  auto morsels = morsels_of(data);
  if (morsels.empty()) return out;
  std::vector<LocalTexts> locals(morsels.size());
  // The first morsel alone first: when it holds many distinct texts,
  // merging a table per small morsel would cost as much as the rows
  // themselves, so the rows go in one pass or a few large morsels instead
  // (or all to one table on one thread).
  number_morsel(data, morsels[0], locals[0], ids);
  const bool many_distinct = locals[0].table.count() > kMorselRows / 16;
  if (many_distinct && numbering_in_parallel(static_cast<size_t>(height))) {
    if (texts_in_one_pass(data, locals[0], morsels[0].length, ordered, out)) return out;
    locals = number_large_morsels(data, morsels, height, locals[0].table.count(), ids);
    out.count = has_nulls(data) ? merge_in_row_order(locals, morsels, false, ids) : merge_texts(locals, morsels, ids);
    return out;
  }
  if (many_distinct) {
    for (size_t k = 1; k < morsels.size(); ++k) number_morsel(data, morsels[k], locals[0], ids);
  } else {
    parallel_for(morsels.size() - 1, [&](size_t k) {
      number_morsel(data, morsels[k + 1], locals[k + 1], ids);
      return true;
    });
  }
  out.count = merge_in_row_order(locals, morsels, many_distinct, ids);
  return out;
}

// Symbols: codes straight when every chunk's dictionary is a snapshot of
// the shared set (one text, one code); otherwise each dictionary's texts
// are looked up once, so that equal texts of different dictionaries (or
// repeated within one) meet.
KeyIds symbol_ids(const arrow::ChunkedArray& data, int64_t height, bool ordered) {
  auto& shared = shared_symbol_categories();
  bool shared_codes = true;
  int64_t dictionary_size = 0;
  for (const auto& chunk : data.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    shared_codes = shared_codes && dict.dictionary()->null_count() == 0 && shared.owns_dictionary(*dict.dictionary());
    dictionary_size = std::max(dictionary_size, dict.dictionary()->length());
  }
  KeyIds out;
  out.ids.resize(static_cast<size_t>(height));
  uint32_t* ids = out.ids.data();
  int64_t row = 0;
  if (shared_codes) {
    const uint32_t null_slot = static_cast<uint32_t>(dictionary_size);
    for (const auto& chunk : data.chunks()) {
      const auto& indices = static_cast<const arrow::DictionaryArray&>(*chunk).indices();
      parallel_ranges(static_cast<size_t>(chunk->length()), kNumberingMorsel, [&](size_t begin, size_t end) {
        uint32_t* slot = ids + row + begin;
        const auto piece = indices->Slice(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
        for_each_code(*piece, [&](int64_t code) {
          *slot++ = code < 0 || code >= dictionary_size ? null_slot : static_cast<uint32_t>(code);
        });
      });
      row += chunk->length();
    }
    // Codes as they are, unless the shared set is much larger than the rows.
    if (!ordered && static_cast<size_t>(dictionary_size) < direct_limit(height)) {
      out.count = static_cast<uint32_t>(dictionary_size + 1);
      return out;
    }
    out.count = number_slots(ids, out.ids.size(), static_cast<size_t>(dictionary_size) + 1, ids, &out.first_rows);
    out.first_known = true;
    return out;
  }
  TextIds table(1024);
  std::vector<std::vector<uint32_t>> slots_per_chunk;
  for (const auto& chunk : data.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    const auto texts = text_views(*dict.dictionary());
    std::vector<uint32_t> slots(texts.size());
    for (size_t k = 0; k < texts.size(); ++k)
      slots[k] = dict.dictionary()->IsNull(static_cast<int64_t>(k)) ? UINT32_MAX : table.id(texts[k]);
    slots_per_chunk.push_back(std::move(slots));
  }
  const uint32_t null_slot = table.count();
  for (size_t c = 0; c < slots_per_chunk.size(); ++c) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*data.chunk(static_cast<int>(c)));
    const auto& slots = slots_per_chunk[c];
    for_each_code(*dict.indices(), [&](int64_t code) {
      const uint32_t slot = code < 0 || code >= static_cast<int64_t>(slots.size()) ? UINT32_MAX : slots[code];
      ids[row++] = slot == UINT32_MAX ? null_slot : slot;
    });
  }
  out.count = renumber(out.ids, static_cast<size_t>(null_slot) + 1);
  return out;
}

Result<KeyIds> arrow_ids(const Series& key) {
  uint32_t count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto ids, grouper_group_ids({{key}}, &count));
  KeyIds out;
  out.count = count;
  const auto& a = *ids[0];
  out.ids.assign(a.raw_values(), a.raw_values() + a.length());
  return out;
}

Result<KeyIds> key_ids(const Series& key, int64_t height, bool ordered = true) {
  const auto& data = *key.data();
  const auto id = data.type()->id();
  if (is_int_like(id)) return int_ids(data, height, ordered);
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW)
    return text_ids(data, height, ordered);
  if (is_symbol_type(*data.type())) return symbol_ids(data, height, ordered);
  if (id == arrow::Type::DOUBLE || id == arrow::Type::FLOAT) {
    // Floats key by their bits once -0.0 is 0.0 and every NaN one NaN.
    BRUMO_ASSIGN_OR_RETURN(auto canonical, float_keys(key));
    FRAME_ASSIGN_OR_RETURN(auto bits, canonical.data()->View(id == arrow::Type::DOUBLE ? arrow::int64() : arrow::int32()));
    return int_ids(*bits, height, ordered);
  }
  return arrow_ids(key);
}

// Several keys' ids as one code per row (mixed radix, as long as the
// product of their counts fits in 64 bits), then dense ids of those codes
// by first appearance: directly indexed when the codes are few, else
// through one hash pass.
Result<KeyIds> combine(const std::vector<Series>& keys, int64_t height) {
  const size_t n = static_cast<size_t>(height);
  ScratchArray<uint64_t> codes;
  uint64_t radix = 1;
  auto compact = [&](KeyIds& out) {
    out.ids.resize(n);
    if (radix <= direct_limit(height)) {
      uint32_t* slots = out.ids.data();
      parallel_ranges(n, kNumberingMorsel, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) slots[i] = static_cast<uint32_t>(codes[i]);
      });
      out.count = number_slots(slots, n, static_cast<size_t>(radix), slots, &out.first_rows);
      out.first_known = true;
      return;
    }
    out.count = number_keys(n, [&](size_t r) { return codes[r]; }, out.ids.data(), &out.first_rows);
    out.first_known = true;
  };
  // While the codes stay small they are built in the first key's ids, in
  // place, and numbered by direct indexing.
  BRUMO_ASSIGN_OR_RETURN(auto small, key_ids(keys[0], height, false));
  uint64_t small_radix = std::max<uint32_t>(small.count, 1);
  size_t next_key = 1;
  bool wide = false;
  for (; next_key < keys.size(); ++next_key) {
    BRUMO_ASSIGN_OR_RETURN(auto k, key_ids(keys[next_key], height, false));
    const uint64_t count = std::max<uint32_t>(k.count, 1);
    if (small_radix * count > direct_limit(height)) {
      wide = true;
      codes = scratch<uint64_t>(n);
      radix = small_radix;
      parallel_ranges(n, kNumberingMorsel, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) codes[i] = uint64_t{small.ids[i]} * count + k.ids[i];
      });
      radix *= count;
      ++next_key;
      break;
    }
    uint32_t* acc = small.ids.data();
    parallel_ranges(n, kNumberingMorsel, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) acc[i] = acc[i] * static_cast<uint32_t>(count) + k.ids[i];
    });
    small_radix *= count;
  }
  if (!wide) {
    small.count = number_slots(small.ids.data(), n, static_cast<size_t>(small_radix), small.ids.data(), &small.first_rows);
    small.first_known = true;
    return small;
  }
  small = KeyIds();
  // One key at a time (each numbered on every thread), so that only one
  // key's ids are held beside the codes.
  for (size_t key = next_key; key < keys.size(); ++key) {
    BRUMO_ASSIGN_OR_RETURN(auto k, key_ids(keys[key], height, false));
    const uint64_t count = std::max<uint32_t>(k.count, 1);
    if (radix > UINT64_MAX / count) {
      // The codes so far become dense ids first, so that the radix restarts
      // from their count.
      KeyIds dense;
      compact(dense);
      parallel_ranges(n, kNumberingMorsel, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) codes[i] = dense.ids[i];
      });
      radix = std::max<uint32_t>(dense.count, 1);
    }
    parallel_ranges(n, kNumberingMorsel, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) codes[i] = codes[i] * count + k.ids[i];
    });
    radix *= count;
  }
  KeyIds out;
  compact(out);
  return out;
}

// Holds the vector first, so that the buffer can point into it.
struct HeldIds {
  ScratchVector<uint32_t> ids;
};

class IdsBuffer : private HeldIds, public arrow::Buffer {
 public:
  explicit IdsBuffer(ScratchVector<uint32_t>&& held)
      : HeldIds{std::move(held)},
        arrow::Buffer(reinterpret_cast<const uint8_t*>(ids.data()), static_cast<int64_t>(ids.size() * sizeof(uint32_t))) {}
};

}  // namespace

std::shared_ptr<arrow::Buffer> ids_buffer(ScratchVector<uint32_t>&& ids) { return std::make_shared<IdsBuffer>(std::move(ids)); }

Result<GroupIds> dense_group_ids(const std::vector<Series>& keys, int64_t height) {
  GroupIds out;
  if (keys.empty()) {
    out.ids.assign(static_cast<size_t>(height), 0u);
    out.count = height > 0 ? 1 : 0;
    if (height > 0) out.first_rows.push_back(0);
    return out;
  }
  KeyIds acc;
  if (keys.size() == 1) {
    BRUMO_ASSIGN_OR_RETURN(acc, key_ids(keys[0], height));
  } else {
    BRUMO_ASSIGN_OR_RETURN(acc, combine(keys, height));
  }
  out.count = acc.count;
  out.ids = std::move(acc.ids);
  out.first_rows = acc.first_known ? std::move(acc.first_rows) : first_rows_of(out.ids, out.count);
  return out;
}

}  // namespace brumo::frame
