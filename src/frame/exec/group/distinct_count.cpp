#include "frame/exec/group/distinct_count.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/parallel_numbering.h"
#include "frame/kernels/float_keys.h"
#include "frame/kernels/reduce/column_reduce.h"
#include "frame/kernels/sort/column_pieces.h"

namespace brumo::frame {
namespace {

using sorting::ColumnPiece;

// A bit per value of the range for each thread costs this many bits at most.
constexpr uint64_t kMostRangeBits = uint64_t{1} << 24;

template <typename T>
const T* values_of(const arrow::Array& chunk) {
  return chunk.data()->GetValues<T>(1);
}

bool valid_at(const arrow::Array& chunk, int64_t i) { return chunk.null_count() == 0 || chunk.IsValid(i); }

// The least or greatest valid value of the column as stored, from the
// reduction kernels; nothing when it has none or the kernel gives none.
template <typename T>
std::optional<T> stored_extreme(const arrow::ChunkedArray& column, bool largest) {
  auto found = column_extreme(column, largest);
  if (!found.ok() || !*found || !(**found)->is_valid) return std::nullopt;
  const auto& scalar = static_cast<const arrow::internal::PrimitiveScalarBase&>(***found);
  T value;
  std::memcpy(&value, scalar.data(), sizeof(T));
  return value;
}

// Integers of a range no wider than a few bits per row: a bitmap of the
// values seen per thread, the bitmaps joined and counted. nullopt for a
// wider range.
template <typename T>
std::optional<int64_t> integers_by_bitmap(const arrow::ChunkedArray& column) {
  const std::vector<ColumnPiece> pieces = sorting::column_pieces(column);
  const std::optional<T> lo = stored_extreme<T>(column, false), hi = stored_extreme<T>(column, true);
  const int64_t nulls = column.null_count() > 0 ? 1 : 0;
  if (!lo || !hi) return column.null_count() == column.length() ? std::optional<int64_t>(nulls) : std::nullopt;
  // The width of the range, without overflow for any pair of 64-bit values.
  const uint64_t width = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo) + 1;
  if (width == 0 || width > kMostRangeBits || width > 16 * static_cast<uint64_t>(column.length()))
    return std::nullopt;
  const size_t words = static_cast<size_t>((width + 63) / 64);
  const size_t threads = std::max<size_t>(1, std::min(parallel_width(), pieces.size()));
  std::vector<std::vector<uint64_t>> seen(threads);
  std::atomic<size_t> next{0};
  parallel_for(threads, [&](size_t t) {
    std::vector<uint64_t>& bits = seen[t];
    bits.assign(words, 0);
    for (size_t p = next.fetch_add(1); p < pieces.size(); p = next.fetch_add(1)) {
      const ColumnPiece& piece = pieces[p];
      const T* v = values_of<T>(*piece.chunk);
      for (int64_t i = piece.begin; i < piece.end; ++i) {
        if (!valid_at(*piece.chunk, i)) continue;
        const uint64_t at = static_cast<uint64_t>(v[i]) - static_cast<uint64_t>(*lo);
        bits[at >> 6] |= uint64_t{1} << (at & 63);
      }
    }
    return true;
  });
  std::atomic<int64_t> count{0};
  parallel_ranges(words, 1 << 12, [&](size_t begin, size_t end) {
    int64_t local = 0;
    for (size_t w = begin; w < end; ++w) {
      uint64_t joined = 0;
      for (const auto& bits : seen)
        if (!bits.empty()) joined |= bits[w];
      local += std::popcount(joined);
    }
    count.fetch_add(local);
  });
  return count.load() + nulls;
}

// Integers and the temporal kinds stored as integers, by their stored
// values; nullopt for any other type or a range too wide.
std::optional<int64_t> stored_integers(const arrow::ChunkedArray& column) {
  switch (column.type()->id()) {
    case arrow::Type::INT8: return integers_by_bitmap<int8_t>(column);
    case arrow::Type::INT16: return integers_by_bitmap<int16_t>(column);
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return integers_by_bitmap<int32_t>(column);
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return integers_by_bitmap<int64_t>(column);
    case arrow::Type::UINT8: return integers_by_bitmap<uint8_t>(column);
    case arrow::Type::UINT16: return integers_by_bitmap<uint16_t>(column);
    case arrow::Type::UINT32: return integers_by_bitmap<uint32_t>(column);
    case arrow::Type::UINT64: return integers_by_bitmap<uint64_t>(column);
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::optional<int64_t>> distinct_count_by_numbering(const Series& column) {
  const int64_t n = column.length();
  if (!numbering_in_parallel(static_cast<size_t>(n))) return std::optional<int64_t>();
  if (auto counted = stored_integers(*column.data())) return counted;
  // Floats are keyed as `=` compares them: one zero, one NaN. A type the
  // numbering does not take is counted the ordinary way.
  auto keys = float_keys(column);
  if (!keys.ok()) return std::optional<int64_t>();
  auto groups = dense_group_ids({*keys}, n);
  if (!groups.ok()) return std::optional<int64_t>();
  return std::optional<int64_t>(static_cast<int64_t>(groups->count));
}

}  // namespace brumo::frame
