#include "frame/exec/aggregate/group_extremes.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/column/type_dispatch.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/aggregate/group_ranges.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/text_reader.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// A text's first four bytes as a number that orders as they do (zero past
// the end of a shorter text): read from the text itself, or for views from
// beside the text's place, so that most comparisons of views read no text.
template <typename ArrayT>
struct PrefixReader {
  explicit PrefixReader(const ArrayT&) {}
  uint32_t operator()(std::string_view text) const {
    if (text.empty()) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, text.data(), std::min<size_t>(text.size(), 4));
    return __builtin_bswap32(bytes);
  }
};

template <typename ArrayT>
  requires std::is_base_of_v<arrow::BinaryViewArray, ArrayT>
struct PrefixReader<ArrayT> {
  explicit PrefixReader(const ArrayT& a) : views(a.raw_values()) {}
  uint32_t operator()(int64_t i) const {
    const auto& v = views[i];
    const auto size = static_cast<uint32_t>(v.size());
    if (size == 0) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, v.inlined.data.data(), 4);
    bytes = __builtin_bswap32(bytes);
    return size >= 4 ? bytes : bytes & ~(~uint32_t{0} >> (8 * size));
  }
  const arrow::BinaryViewType::c_type* views;
};

// Byte by byte, as std::string_view compares, with the first eight bytes
// compared as one number: most texts differ there, and the comparison then
// needs no call into the library.
inline bool text_less(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  return a < b;
}

// A group's best row so far and its key; the row's value is looked up
// again when keys tie.
struct BestRow {
  uint32_t row = kNoRow32;
  uint32_t key = 0;
  template <typename Order>
  static BestRow of(const Order&, uint32_t r, uint32_t k) {
    return BestRow{r, k};
  }
  template <typename Order>
  auto value(const Order& order) const {
    return order.value(row);
  }
};

// The same with the row's value held, where looking it up again would
// mostly miss the cache.
template <typename V>
struct BestValue {
  uint32_t row = kNoRow32;
  uint32_t key = 0;
  V held{};
  template <typename Order>
  static BestValue of(const Order& order, uint32_t r, uint32_t k) {
    return BestValue{r, k, order.value(r)};
  }
  template <typename Order>
  V value(const Order&) const {
    return held;
  }
};

// The order of a column's texts: key(r) the first four bytes of row r's
// text (PrefixReader), and tie(a, b) whether text a
// comes strictly before (kLeast) or after text b when their keys are
// equal.
template <bool kLeast, typename ArrayT>
struct TextOrder {
  using Value = std::string_view;
  explicit TextOrder(const ArrayT& a) : text(a), prefix(a) {}
  uint32_t key(int64_t r) const {
    if constexpr (std::is_base_of_v<arrow::BinaryViewArray, ArrayT>) {
      return prefix(r);
    } else {
      return prefix(text(r));
    }
  }
  std::string_view value(uint32_t r) const { return text(r); }
  bool tie(std::string_view a, std::string_view b) const { return kLeast ? text_less(a, b) : text_less(b, a); }
  TextReader<ArrayT> text;
  PrefixReader<ArrayT> prefix;
};

// Each group's best row, kNoRow32 for a group without one: of the rows
// that keep(r), the least (kLeast) or greatest by their order.key(r), keys
// that tie ordered by order.tie of their values; of rows as good, the
// first. A cell holds the row and its key, so that rows whose keys differ
// are ordered without reading the column again. Runs of rows in key order
// fold into cells for just their own groups (the best row of a group is
// then a recent one, its value still in cache); a copy of the cells per
// thread while they are few; else the rows dealt to ranges of groups, each
// range folded on its own, in row order.
template <bool kLeast, typename Keep, typename Order>
class BestRows {
 public:
  BestRows(const GroupIds& g, bool all_kept, const Keep& keep, const Order& order)
      : g_(g), n_(static_cast<int64_t>(g.ids.size())), all_kept_(all_kept), keep_(keep), order_(order) {}

  std::vector<uint32_t> rows() const {
    const uint32_t* ids = g_.ids.data();
    using Held = BestValue<typename Order::Value>;
    if (const auto bounds = clustered_runs(ids, n_, g_.count, sizeof(BestRow)); !bounds.empty())
      return rows_of(by_runs<BestRow>(bounds));
    if (const size_t pieces = row_pieces(n_, g_.count, sizeof(Held)); pieces > 1) {
      std::vector<std::pair<uint32_t, uint32_t>> whole(pieces, {0, g_.count - 1});
      return rows_of(by_runs<Held>(whole));
    }
    std::vector<Held> best(g_.count);
    if (parallel_width() > 1 && n_ >= (int64_t{1} << 17)) {
      auto read = [&](int64_t r, uint32_t& row) {
        row = static_cast<uint32_t>(r);
        return all_kept_ || keep_(r);
      };
      const auto ranges = deal_to_group_ranges<uint32_t>(ids, n_, g_.count, read, all_kept_);
      parallel_for(ranges.count(), [&](size_t r) {
        for (int64_t i = ranges.offsets[r]; i < ranges.offsets[r + 1]; ++i)
          add(best[ranges.ids[static_cast<size_t>(i)]], ranges.items[static_cast<size_t>(i)]);
        return true;
      });
    } else {
      fold(best.data(), 0, 0, n_);
    }
    return rows_of(best);
  }

 private:
  // Whether a row of this key, whose value value_of() gives, is strictly
  // better than the cell's.
  template <typename Cell, typename ValueOf>
  bool better(uint32_t key, const ValueOf& value_of, const Cell& cell) const {
    if (cell.row == kNoRow32) return true;
    if (key != cell.key) return kLeast ? key < cell.key : key > cell.key;
    return order_.tie(value_of(), cell.value(order_));
  }

  template <typename Cell>
  void add(Cell& cell, uint32_t row) const {
    const uint32_t key = order_.key(row);
    if (better(key, [&] { return order_.value(row); }, cell)) cell = Cell::of(order_, row, key);
  }

  template <typename Cell>
  void fold(Cell* cells, uint32_t lo, int64_t begin, int64_t end) const {
    const uint32_t* ids = g_.ids.data();
    for (int64_t r = begin; r < end; ++r)
      if (all_kept_ || keep_(r)) add(cells[ids[r] - lo], static_cast<uint32_t>(r));
  }

  // Run k of the rows folded into cells for groups bounds[k], then the
  // runs merged in row order: a later run's row replaces an earlier run's
  // only when strictly better.
  template <typename Cell>
  std::vector<Cell> by_runs(const std::vector<std::pair<uint32_t, uint32_t>>& bounds) const {
    const size_t runs = bounds.size();
    std::vector<std::vector<Cell>> parts(runs);
    parallel_for(runs, [&](size_t k) {
      const auto [lo, hi] = bounds[k];
      if (lo > hi) return true;
      parts[k].resize(size_t{hi} - lo + 1);
      fold(parts[k].data(), lo, static_cast<int64_t>(static_cast<__int128>(n_) * k / runs),
           static_cast<int64_t>(static_cast<__int128>(n_) * (k + 1) / runs));
      return true;
    });
    std::vector<Cell> best(g_.count);
    parallel_ranges(g_.count, 1 << 14, [&](size_t b, size_t e) {
      for (size_t k = 0; k < runs; ++k) {
        const auto [lo, hi] = bounds[k];
        const size_t from = std::max<size_t>(b, lo), to = std::min<size_t>(e, size_t{hi} + 1);
        for (size_t c = from; c < to; ++c) {
          const Cell& later = parts[k][c - lo];
          if (later.row != kNoRow32 && better(later.key, [&] { return later.value(order_); }, best[c]))
            best[c] = later;
        }
      }
    });
    return best;
  }

  template <typename Cell>
  std::vector<uint32_t> rows_of(const std::vector<Cell>& best) const {
    std::vector<uint32_t> rows(best.size());
    parallel_ranges(rows.size(), 1 << 16, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) rows[k] = best[k].row;
    });
    return rows;
  }

  const GroupIds& g_;
  int64_t n_;
  bool all_kept_;
  const Keep& keep_;
  const Order& order_;
};

template <bool kLeast, typename Keep, typename Order>
std::vector<uint32_t> best_rows(const GroupIds& g, bool all_kept, const Keep& keep, const Order& order) {
  return BestRows<kLeast, Keep, Order>(g, all_kept, keep, order).rows();
}

template <typename ArrayT>
std::vector<uint32_t> text_rows(const arrow::Array& column, const GroupIds& g, bool least) {
  const auto& a = static_cast<const ArrayT&>(column);
  auto keep = [&a](int64_t r) { return a.IsValid(r); };
  const bool all = a.null_count() == 0;
  return least ? best_rows<true>(g, all, keep, TextOrder<true, ArrayT>(a))
               : best_rows<false>(g, all, keep, TextOrder<false, ArrayT>(a));
}

Result<std::optional<Series>> text_extremes(const Series& values, const GroupIds& g, bool least) {
  BRUMO_ASSIGN_OR_RETURN(auto a, values.combined());
  if (a->length() >= int64_t{kNoRow32} || static_cast<size_t>(a->length()) != g.ids.size())
    return std::optional<Series>();
  using Rows = std::optional<std::vector<uint32_t>>;
  const Rows rows = visit_text_array(
      a->type_id(), [&]<typename A>() { return Rows(text_rows<A>(*a, g, least)); }, [] { return Rows(); });
  if (!rows) return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto out, take_rows(Series(values.name(), a), std::span<const uint32_t>(*rows)));
  return std::optional<Series>(std::move(out));
}

constexpr uint32_t kNoRank = UINT32_MAX;

// Rows ordered by their ranks alone: equal ranks are equal texts.
struct RankOrder {
  using Value = bool;
  uint32_t key(int64_t r) const { return ranks[r]; }
  bool value(uint32_t) const { return false; }
  bool tie(bool, bool) const { return false; }
  const uint32_t* ranks;
};

// Symbols over the shared set compare as their texts do, and every code
// means one text in every chunk: the codes the column uses are ranked by
// their texts once, and each group's extreme is that of its rows' ranks,
// with no text read per row. Nothing for symbols of other dictionaries,
// or a shared set much larger than the column.
Result<std::optional<Series>> symbol_extremes(const Series& values, const GroupIds& g, bool least) {
  const auto& data = *values.data();
  const auto n = static_cast<size_t>(data.length());
  auto& shared = shared_symbol_categories();
  std::shared_ptr<arrow::Array> dictionary;
  for (const auto& chunk : data.chunks()) {
    const auto dict = dictionary_of(*chunk);
    if (dict->null_count() > 0 || !shared.owns_dictionary(*dict)) return std::optional<Series>();
    if (!dictionary || dict->length() > dictionary->length()) dictionary = dict;
  }
  if (!dictionary || static_cast<size_t>(dictionary->length()) > n || n >= kNoRank || n != g.ids.size())
    return std::optional<Series>();
  const auto size = static_cast<int64_t>(dictionary->length());
  // Each row's code, then its rank in place; kNoRank for a null.
  ScratchVector<uint32_t> ranks(n);
  std::vector<uint8_t> used(static_cast<size_t>(size), 0);
  int64_t row = 0;
  for (const auto& chunk : data.chunks()) {
    const auto& indices = static_cast<const arrow::DictionaryArray&>(*chunk).indices();
    parallel_ranges(static_cast<size_t>(chunk->length()), 1 << 16, [&](size_t begin, size_t end) {
      uint32_t* at = ranks.data() + row + begin;
      const auto piece = indices->Slice(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin));
      for_each_code(*piece, [&](int64_t code) {
        const bool known = code >= 0 && code < size;
        *at++ = known ? static_cast<uint32_t>(code) : kNoRank;
        if (known) {
          std::atomic_ref<uint8_t> mark(used[static_cast<size_t>(code)]);
          if (mark.load(std::memory_order_relaxed) == 0) mark.store(1, std::memory_order_relaxed);
        }
      });
    });
    row += chunk->length();
  }
  const auto texts = text_views(*dictionary);
  std::vector<uint32_t> codes;
  for (int64_t c = 0; c < size; ++c)
    if (used[static_cast<size_t>(c)] != 0) codes.push_back(static_cast<uint32_t>(c));
  std::sort(codes.begin(), codes.end(), [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
  std::vector<uint32_t> rank_of(static_cast<size_t>(size), kNoRank);
  uint32_t rank = 0;
  for (size_t k = 0; k < codes.size(); ++k) {
    if (k > 0 && texts[codes[k]] != texts[codes[k - 1]]) ++rank;
    rank_of[codes[k]] = rank;
  }
  parallel_ranges(n, 1 << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (ranks[i] != kNoRank) ranks[i] = rank_of[ranks[i]];
  });
  const RankOrder order{ranks.data()};
  auto keep = [&order](int64_t r) { return order.ranks[r] != kNoRank; };
  const std::vector<uint32_t> rows = least ? best_rows<true>(g, false, keep, order) : best_rows<false>(g, false, keep, order);
  BRUMO_ASSIGN_OR_RETURN(auto out, take_rows(values, std::span<const uint32_t>(rows)));
  return std::optional<Series>(std::move(out));
}

// The number type that a date, time or duration is stored as.
std::shared_ptr<arrow::DataType> storage_of(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return arrow::int32();
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return arrow::int64();
    default: return nullptr;
  }
}

Result<std::shared_ptr<arrow::ChunkedArray>> viewed(const arrow::ChunkedArray& data,
                                                    const std::shared_ptr<arrow::DataType>& type) {
  arrow::ArrayVector chunks;
  for (const auto& c : data.chunks()) {
    FRAME_ASSIGN_OR_RETURN(auto v, c->View(type));
    chunks.push_back(std::move(v));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), type));
  return out;
}

}  // namespace

Result<std::optional<Series>> extreme_by_ids(const Series& values, const GroupIds& groups, bool least) {
  const auto& type = values.type();
  if (auto storage = storage_of(*type)) {
    BRUMO_ASSIGN_OR_RETURN(auto numbers, viewed(*values.data(), storage));
    BRUMO_ASSIGN_OR_RETURN(auto out, accumulate_by_ids(least ? GroupAcc::Min : GroupAcc::Max,
                                                       Series(values.name(), numbers), groups, {}));
    if (!out) return out;
    BRUMO_ASSIGN_OR_RETURN(auto back, viewed(*out->data(), type));
    return std::optional<Series>(Series(values.name(), back));
  }
  if (!is_symbol_type(*type)) return text_extremes(values, groups, least);
  BRUMO_ASSIGN_OR_RETURN(auto ranked, symbol_extremes(values, groups, least));
  if (ranked) return ranked;
  // Other symbols by their texts, as the texts would be.
  BRUMO_ASSIGN_OR_RETURN(auto texts, decode_symbols(values));
  BRUMO_ASSIGN_OR_RETURN(auto out, text_extremes(texts, groups, least));
  if (!out) return out;
  BRUMO_ASSIGN_OR_RETURN(auto symbols, encode_symbols(*out));
  return std::optional<Series>(std::move(symbols));
}

}  // namespace brumo::frame
