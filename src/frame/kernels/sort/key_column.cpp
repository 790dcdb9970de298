/*
 * Turns one sort column into a flat array of unsigned keys, so that fixed-width numbers, symbols
 * and texts can all be ordered by comparing integers. The type is checked first, then the kind of
 * key and its bit width are settled, and only then do pieces of the column fill the arrays in
 * parallel, each writing its own rows. Symbols take either the rank of their text in the shared
 * dictionary or, like plain texts, an 8-byte prefix plus a view of the full bytes to settle ties.
 * Descending order is built into the keys, while nulls are kept apart in a validity array.
 */
#include "frame/kernels/sort/key_column.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <numeric>

#include "frame/kernels/sort/column_pieces.h"
#include "frame/kernels/sort/fixed_types.h"
#include "frame/kernels/sort/order_keys.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame::sorting {
namespace {

// The first 8 bytes of a text as a big-endian number, short texts padded
// with zero bytes: prefixes order as the texts' leading bytes do.
uint64_t prefix_key(std::string_view text) {
  // "ab" gives 0x6162000000000000, and so does "ab" followed by a zero byte: equal prefixes do not
  // prove equal texts, so the full views must decide. The bytes are unsigned so that those above
  // 0x7F sort after ASCII.
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data(), std::min<size_t>(8, text.size()));
  uint64_t key = 0;
  for (unsigned char b : bytes) key = (key << 8) | b;
  return key;
}

// The view points into the array's own buffers, so the array must outlive it. Any type not named
// here is cast to a view array, so callers must have checked for a text type first.
std::string_view text_at(const arrow::Array& array, int64_t i) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY: return static_cast<const arrow::BinaryArray&>(array).GetView(i);
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: return static_cast<const arrow::LargeBinaryArray&>(array).GetView(i);
    default: return static_cast<const arrow::BinaryViewArray&>(array).GetView(i);
  }
}

bool text_type(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY_VIEW: return true;
    default: return false;
  }
}

// The dictionary all chunks' codes index, when every chunk draws on the
// shared symbol set with 32-bit codes (its longest snapshot); else null.
std::shared_ptr<arrow::Array> shared_dictionary(const arrow::ChunkedArray& column) {
  const auto& set = shared_symbol_categories();
  std::shared_ptr<arrow::Array> longest;
  for (const auto& chunk : column.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (dict.indices()->type_id() != arrow::Type::INT32 || !set.owns_dictionary(*dict.dictionary())) return nullptr;
    if (!longest || dict.dictionary()->length() > longest->length()) longest = dict.dictionary();
  }
  // Still null for a column without chunks, which the caller handles like an unshared dictionary.
  return longest;
}

// The rank of each entry's text among the dictionary's texts (equal texts
// share a rank).
std::vector<uint32_t> text_ranks(const arrow::Array& dictionary) {
  const int64_t n = dictionary.length();
  std::vector<uint32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0u);
  // Entries "b", "a", "b" give the order 1, 0, 2 or 1, 2, 0 and in both cases the ranks 1, 0, 1,
  // so the sort need not be stable.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return text_at(dictionary, a) < text_at(dictionary, b); });
  std::vector<uint32_t> rank(static_cast<size_t>(n));
  uint32_t current = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && text_at(dictionary, order[k]) != text_at(dictionary, order[k - 1])) ++current;
    rank[order[k]] = current;
  }
  return rank;
}

// Whether read gives a key for columns of this type.
bool sortable_type(const arrow::DataType& type) {
  const arrow::Type::type id = type.id();
  return (id == arrow::Type::DICTIONARY && is_symbol_type(type)) || text_type(id) || id == arrow::Type::NA ||
         fixed_type(type);
}

}  // namespace

Result<std::optional<KeyColumn>> KeyColumn::read(const arrow::ChunkedArray& column, SortOrder order) {
  const arrow::Type::type id = column.type()->id();
  if (!sortable_type(*column.type())) return std::optional<KeyColumn>();
  const bool symbols = id == arrow::Type::DICTIONARY && is_symbol_type(*column.type());
  KeyColumn out;
  out.order_ = order;
  out.rows_ = column.length();
  // Rows are addressed by uint32_t in the accessors and comparisons.
  if (out.rows_ >= int64_t{UINT32_MAX}) return BrumoErr::Err("cannot sort more than 4294967294 rows");
  const auto n = static_cast<size_t>(out.rows_);
  out.null_count_ = column.null_count();
  out.keys_.resize(n);
  if (id == arrow::Type::NA) {
    out.null_count_ = out.rows_;
    out.valid_.assign(n, 0);
    std::fill(out.keys_.begin(), out.keys_.end(), 0);
    return std::optional<KeyColumn>(std::move(out));
  }
  std::shared_ptr<arrow::Array> ranked;
  std::vector<uint32_t> ranks;
  if (symbols) {
    // Ranking the dictionary pays when it is not much longer than the
    // column; otherwise the texts are compared where they lie.
    ranked = shared_dictionary(column);
    // For a column of 10 rows, a dictionary of up to 1034 entries is ranked.
    if (ranked && ranked->length() <= out.rows_ + 1024) ranks = text_ranks(*ranked);
    else ranked = nullptr;
  }
  const bool texts = (symbols && !ranked) || text_type(id);
  if (texts) out.texts_.resize(n);
  // Symbols may be null through their code or their dictionary entry:
  // every row's validity is read.
  const bool track_nulls = out.null_count_ > 0 || symbols;
  if (track_nulls) out.valid_.resize(n);
  // Ranks are uint32_t; text prefixes keep the default of 64 bits.
  if (ranked) out.bits_ = 32;
  else if (!texts) visit_fixed(*column.type(), [&](auto stored) {
    using C = typename decltype(stored)::type;
    out.bits_ = std::is_same_v<C, bool> ? 1 : key_bits<C>();
  });
  // XOR with all the key's bits set reverses the order within its width: for 8 bits, 3 and 5
  // become 252 and 250. Width 64 is handled apart because shifting a 64-bit value by 64 is
  // undefined.
  const uint64_t flip = !order.descending ? 0 : out.bits_ >= 64 ? ~uint64_t{0} : ((uint64_t{1} << out.bits_) - 1);
  std::atomic<int64_t> nulls{0};
  for_each_piece(column, [&](const ColumnPiece& piece) {
    const arrow::Array& chunk = *piece.chunk;
    // Piece bounds count from the chunk's start, so the outputs are shifted by the chunk's first
    // row and share the index i.
    uint64_t* keys = out.keys_.data() + piece.first_row;
    uint8_t* valid = track_nulls ? out.valid_.data() + piece.first_row : nullptr;
    std::string_view* views = texts ? out.texts_.data() + piece.first_row : nullptr;
    int64_t missing = 0;
    // A null row's key is 0 in either direction: only its validity counts.
    const auto note = [&](int64_t i, bool is_valid, uint64_t key) {
      if (valid != nullptr) valid[i] = is_valid ? 1 : 0;
      missing += is_valid ? 0 : 1;
      keys[i] = is_valid ? key ^ flip : 0;
    };
    if (symbols) {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(chunk);
      const arrow::Array& entries = *dict.dictionary();
      for (int64_t i = piece.begin; i < piece.end; ++i) {
        const int64_t code = chunk.IsValid(i) ? dict.GetValueIndex(i) : -1;
        // A code outside the dictionary is treated as null, which also keeps the rank and text
        // lookups in bounds.
        const bool is_valid = code >= 0 && code < entries.length() && entries.IsValid(code);
        uint64_t key = 0;
        if (is_valid && ranked) {
          key = ranks[static_cast<size_t>(code)];
        } else if (is_valid) {
          views[i] = text_at(entries, code);
          // Only the prefix is flipped for descending order; compare_valid negates the comparison
          // of full texts itself.
          key = prefix_key(views[i]);
        }
        note(i, is_valid, key);
      }
    } else if (texts) {
      for (int64_t i = piece.begin; i < piece.end; ++i) {
        const bool is_valid = chunk.IsValid(i);
        uint64_t key = 0;
        if (is_valid) {
          views[i] = text_at(chunk, i);
          key = prefix_key(views[i]);
        }
        note(i, is_valid, key);
      }
    } else {
      visit_fixed(*chunk.type(), [&](auto stored) {
        using C = typename decltype(stored)::type;
        // Booleans are bit-packed, so they cannot be read through a plain value pointer.
        if constexpr (std::is_same_v<C, bool>) {
          const auto& bools = static_cast<const arrow::BooleanArray&>(chunk);
          for (int64_t i = piece.begin; i < piece.end; ++i) note(i, chunk.IsValid(i), bools.Value(i) ? 1 : 0);
        } else {
          const C* values = stored_values<C>(chunk);
          if (chunk.null_count() == 0) {
            // NaN has the highest row key, so the flip makes it 0 and puts NaN first among valid
            // rows when descending.
            for (int64_t i = piece.begin; i < piece.end; ++i) keys[i] = static_cast<uint64_t>(row_key<C>(values[i])) ^ flip;
            // Another chunk may hold nulls, so this one must still mark its rows valid.
            if (valid != nullptr) std::fill(valid + piece.begin, valid + piece.end, uint8_t{1});
          } else {
            for (int64_t i = piece.begin; i < piece.end; ++i)
              note(i, chunk.IsValid(i), static_cast<uint64_t>(row_key<C>(values[i])));
          }
        }
      });
    }
    nulls.fetch_add(missing, std::memory_order_relaxed);
  });
  // Replaces the column's own count, which misses symbols that are null through their dictionary
  // entry.
  out.null_count_ = nulls.load();
  // An empty array makes valid() true for every row.
  if (out.null_count_ == 0) out.valid_ = {};
  return std::optional<KeyColumn>(std::move(out));
}

}  // namespace brumo::frame::sorting

namespace brumo::frame {

bool sorts_by_value(const arrow::DataType& type) { return sorting::sortable_type(type); }

}  // namespace brumo::frame
