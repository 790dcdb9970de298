// sorted_values: fixed-width values sorted as their value keys, without
// row numbers; booleans counted; texts and symbols through their sorted
// rows.
#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <type_traits>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/kernels/sort/column_pieces.h"
#include "frame/kernels/sort/fixed_types.h"
#include "frame/kernels/sort/order_keys.h"
#include "frame/kernels/sort/radix_sort.h"
#include "frame/kernels/sort/sort_column.h"

namespace brumo::frame {
namespace {

using sorting::ColumnPiece;

// The validity of a sorted column: its nulls all before or all after its
// values. Null when there are no nulls.
Result<std::shared_ptr<arrow::Buffer>> grouped_validity(int64_t n, int64_t nulls, bool nulls_last) {
  if (nulls == 0) return std::shared_ptr<arrow::Buffer>();
  // The bitmap starts all zero, meaning all null, so just the range of the values is set. With n =
  // 10 and nulls = 3, bits 3 to 9 are set when nulls go first, bits 0 to 6 when they go last.
  FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateEmptyBitmap(n));
  arrow::bit_util::SetBitsTo(bits->mutable_data(), nulls_last ? 0 : nulls, n - nulls, true);
  return std::shared_ptr<arrow::Buffer>(std::move(bits));
}

// Packs the valid values of all pieces into one dense run of m keys, sorts that run, and decodes
// it straight into the result's buffer. The keys are the same for both directions: descending
// order comes from writing the sorted keys backwards.
template <class C>
Result<std::shared_ptr<arrow::Array>> sort_fixed(const arrow::ChunkedArray& column, SortOrder order) {
  using K = sorting::KeyOf<C>;
  const int64_t n = column.length(), nulls = column.null_count(), m = n - nulls;
  const std::vector<ColumnPiece> pieces = sorting::column_pieces(column);
  // Each piece's values go to the keys after those of the pieces before.
  std::vector<size_t> firsts(pieces.size() + 1, 0);
  // A running sum: pieces with 100 and 80 valid values give firsts 0, 100, 180. Each piece then
  // owns its own stretch of keys, so the parallel loop below can write without locks.
  for (size_t p = 0; p < pieces.size(); ++p) {
    const ColumnPiece& piece = pieces[p];
    int64_t valid = piece.end - piece.begin;
    // The raw bitmap ignores the chunk's slice offset, so it is added here; IsValid(i) in the loop
    // below adds it by itself.
    if (piece.chunk->null_count() > 0)
      valid = arrow::internal::CountSetBits(piece.chunk->null_bitmap_data(), piece.chunk->offset() + piece.begin,
                                            piece.end - piece.begin);
    firsts[p + 1] = firsts[p] + static_cast<size_t>(valid);
  }
  ScratchVector<K> keys(static_cast<size_t>(m)), scratch(static_cast<size_t>(m));
  parallel_for(pieces.size(), [&](size_t p) {
    const ColumnPiece& piece = pieces[p];
    const C* values = sorting::stored_values<C>(*piece.chunk);
    K* out = keys.data() + firsts[p];
    if (piece.chunk->null_count() == 0) {
      for (int64_t i = piece.begin; i < piece.end; ++i) *out++ = sorting::value_key<C>(values[i]);
    } else {
      for (int64_t i = piece.begin; i < piece.end; ++i)
        if (piece.chunk->IsValid(i)) *out++ = sorting::value_key<C>(values[i]);
    }
    return true;
  });
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> data,
                         arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(C))));
  C* out = reinterpret_cast<C*>(data->mutable_data());
  const int64_t base = order.nulls_last ? 0 : nulls;
  // The buffer comes uninitialized, so the slots under the nulls are given a fixed value. One of
  // these two fills is empty, depending on where the nulls go.
  std::fill(out, out + base, C{});
  std::fill(out + base + m, out + n, C{});
  // The callback gets sorted keys in blocks, first being the place of a block's first key among
  // the m keys.
  sorting::radix_sort<K>(keys.data(), scratch.data(), static_cast<size_t>(m), [](K key) { return uint64_t{key}; },
                         0, sorting::key_bits<C>(), [&](size_t first, const K* sorted, size_t count) {
                           if (!order.descending) {
                             C* to = out + base + static_cast<int64_t>(first);
                             for (size_t i = 0; i < count; ++i) to[i] = sorting::from_value_key<C>(sorted[i]);
                           } else {
                             // Places are mirrored within the m values: with m = 5 and base = 0, a
                             // block of 3 keys at first = 2 fills slots 2, 1, 0.
                             C* to = out + base + (m - 1 - static_cast<int64_t>(first));
                             for (size_t i = 0; i < count; ++i) *(to - i) = sorting::from_value_key<C>(sorted[i]);
                           }
                         });
  BRUMO_ASSIGN_OR_RETURN(auto validity, grouped_validity(n, nulls, order.nulls_last));
  return arrow::MakeArray(arrow::ArrayData::Make(column.type(), n, {validity, data}, nulls));
}

// Needs no sort, as the counts of nulls, falses and trues fix every bit. With n = 10, 2 nulls
// placed first and 3 trues, ascending sets bits 7 to 9 and descending bits 2 to 4.
Result<std::shared_ptr<arrow::Array>> sort_booleans(const arrow::ChunkedArray& column, SortOrder order) {
  const int64_t n = column.length(), nulls = column.null_count();
  int64_t trues = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& bools = static_cast<const arrow::BooleanArray&>(*chunk);
    trues += bools.true_count();
  }
  // Holds because true_count leaves out null slots, whatever bit lies under them.
  const int64_t falses = n - nulls - trues;
  const int64_t base = order.nulls_last ? 0 : nulls;
  FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateEmptyBitmap(n));
  // Ascending: false before true.
  arrow::bit_util::SetBitsTo(bits->mutable_data(), order.descending ? base : base + falses, trues, true);
  BRUMO_ASSIGN_OR_RETURN(auto validity, grouped_validity(n, nulls, order.nulls_last));
  return arrow::MakeArray(
      arrow::ArrayData::Make(column.type(), n, {validity, std::shared_ptr<arrow::Buffer>(std::move(bits))}, nulls));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> sorted_values(const arrow::ChunkedArray& column, SortOrder order) {
  const auto& type = *column.type();
  if (type.id() == arrow::Type::BOOL) return sort_booleans(column, order);
  Result<std::shared_ptr<arrow::Array>> out = std::shared_ptr<arrow::Array>();
  if (type.id() != arrow::Type::NA && sorting::visit_fixed(type, [&](auto stored) {
        using C = typename decltype(stored)::type;
        // The visitor is compiled for bool too, which has no sort_fixed here; boolean columns have
        // already returned above.
        if constexpr (!std::is_same_v<C, bool>) out = sort_fixed<C>(column, order);
      }))
    return out;
  // Passing the type along keeps this valid for a column with no chunks.
  const SortKey key{std::make_shared<arrow::ChunkedArray>(column.chunks(), column.type()), order};
  // This path goes through 32-bit row numbers, so sort_rows' limit on the row count applies here,
  // and its error is passed on.
  BRUMO_ASSIGN_OR_RETURN(SortedRows rows, sort_rows(std::span<const SortKey>(&key, 1), column.length()));
  BRUMO_ASSIGN_OR_RETURN(Series taken, take_rows(Series("", key.column), std::span<const uint32_t>(rows)));
  return taken.combined();
}

}  // namespace brumo::frame
