/*
 * Reduces a chunked Arrow column to a sum or an extreme in two stages. A public function finds the
 * stored C++ type through visit_fixed and hands a kernel for that type to per_piece, which fills
 * one slot per piece; the slots are then folded from first to last. Booleans bypass the kernels:
 * the sums count their bits chunk by chunk, and the extreme gives an empty optional. Within a
 * piece, row i is value v[i] but validity bit offset + i.
 */
#include "frame/kernels/reduce/column_reduce.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/kernels/sort/column_pieces.h"
#include "frame/kernels/sort/fixed_types.h"

namespace brumo::frame {
namespace {

using sorting::ColumnPiece;
// The closing addition in piece_float_sum names lanes 0 to 7 one by one, so the two must change
// together.
constexpr int kLanes = 8;

// The validity bits of a piece's chunk, or null when it has no nulls.
const uint8_t* validity_of(const ColumnPiece& piece) {
  return piece.chunk->null_count() == 0 ? nullptr : piece.chunk->null_bitmap_data();
}

// Runs reduce(piece) for every piece on the pool; the results in row order.
template <class T, class Reduce>
std::vector<T> per_piece(const arrow::ChunkedArray& column, const Reduce& reduce) {
  const std::vector<ColumnPiece> pieces = sorting::column_pieces(column);
  // Sized before the work starts, so concurrent calls write separate elements. T must not be bool,
  // as std::vector<bool> packs neighbours into shared words.
  std::vector<T> out(pieces.size());
  parallel_for(pieces.size(), [&](size_t p) {
    out[p] = reduce(pieces[p]);
    return true;
  });
  return out;
}

// Values are widened to double before they are added, so 64-bit integers beyond 2^53 may round:
// 2^53 + 1 enters as 2^53.
template <class C>
FloatSum piece_float_sum(const ColumnPiece& piece) {
  const C* v = sorting::stored_values<C>(*piece.chunk);
  const uint8_t* valid = validity_of(piece);
  const int64_t offset = piece.chunk->offset();
  double lane[kLanes] = {};
  FloatSum out;
  if (valid == nullptr) {
    int64_t i = piece.begin;
    for (; i + kLanes <= piece.end; i += kLanes)
      for (int j = 0; j < kLanes; ++j) lane[j] += static_cast<double>(v[i + j]);
    // The tail keeps the lanes its positions give: 20 rows make two full blocks, then rows 16 to
    // 19 go to lanes 0 to 3.
    for (; i < piece.end; ++i) lane[(i - piece.begin) % kLanes] += static_cast<double>(v[i]);
    out.count = piece.end - piece.begin;
  } else {
    // A null uses up its lane position without adding anything, so the rows after it do not shift
    // to other lanes.
    for (int64_t i = piece.begin; i < piece.end; ++i) {
      if (!arrow::bit_util::GetBit(valid, offset + i)) continue;
      lane[(i - piece.begin) % kLanes] += static_cast<double>(v[i]);
      ++out.count;
    }
  }
  out.total = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
  return out;
}

// The cast sign-extends negative values, so they add correctly modulo 2^64: an int8 -1 becomes
// 2^64 - 1, and adding 3 gives 2. Order cannot change such a sum, so one accumulator is enough.
template <class C>
uint64_t piece_wrapping_sum(const ColumnPiece& piece) {
  const C* v = sorting::stored_values<C>(*piece.chunk);
  const uint8_t* valid = validity_of(piece);
  const int64_t offset = piece.chunk->offset();
  uint64_t total = 0;
  if (valid == nullptr) {
    for (int64_t i = piece.begin; i < piece.end; ++i) total += static_cast<uint64_t>(v[i]);
  } else {
    for (int64_t i = piece.begin; i < piece.end; ++i)
      if (arrow::bit_util::GetBit(valid, offset + i)) total += static_cast<uint64_t>(v[i]);
  }
  return total;
}

template <class C>
struct Extreme {
  // Meaningful only when found is true; otherwise it may be just the lanes' starting value.
  C best{};
  bool found = false;
};

template <class C>
Extreme<C> piece_extreme(const ColumnPiece& piece, bool largest) {
  const C* v = sorting::stored_values<C>(*piece.chunk);
  const uint8_t* valid = validity_of(piece);
  const int64_t offset = piece.chunk->offset();
  // Lanes start beyond every value; a float lane counts what it saw, as
  // an extreme of -inf (+inf) may be a value or nothing.
  const C start = largest ? (std::is_floating_point_v<C> ? -std::numeric_limits<C>::infinity()
                                                         : std::numeric_limits<C>::lowest())
                          : (std::is_floating_point_v<C> ? std::numeric_limits<C>::infinity()
                                                         : std::numeric_limits<C>::max());
  C lane[kLanes];
  std::fill(lane, lane + kLanes, start);
  bool seen = false;
  const auto better = [largest](C best, C x) { return largest ? (best < x ? x : best) : (x < best ? x : best); };
  if (valid == nullptr) {
    int64_t i = piece.begin;
    if (largest) {
      for (; i + kLanes <= piece.end; i += kLanes)
        for (int j = 0; j < kLanes; ++j) lane[j] = lane[j] < v[i + j] ? v[i + j] : lane[j];
    } else {
      for (; i + kLanes <= piece.end; i += kLanes)
        for (int j = 0; j < kLanes; ++j) lane[j] = v[i + j] < lane[j] ? v[i + j] : lane[j];
    }
    for (; i < piece.end; ++i) lane[0] = better(lane[0], v[i]);
    if constexpr (std::is_floating_point_v<C>) {
      // NaN compares false: it never becomes a lane's value.
      for (int64_t k = piece.begin; k < piece.end && !seen; ++k) seen = v[k] == v[k];
    } else {
      seen = piece.end > piece.begin;
    }
  } else {
    for (int64_t i = piece.begin; i < piece.end; ++i) {
      if (!arrow::bit_util::GetBit(valid, offset + i)) continue;
      // Without this skip a piece of only NaNs and nulls would set seen and report its starting
      // infinity as a value.
      if constexpr (std::is_floating_point_v<C>) {
        if (v[i] != v[i]) continue;
      }
      lane[0] = better(lane[0], v[i]);
      seen = true;
    }
  }
  Extreme<C> out;
  out.found = seen;
  out.best = lane[0];
  // Lanes that met no value still hold start, which cannot beat a real one: for the int32 minimum
  // of 5, 3, 9, lane 0 holds 3, the others the type's maximum, and the result is 3.
  for (int j = 1; j < kLanes; ++j) out.best = better(out.best, lane[j]);
  return out;
}

Result<std::shared_ptr<arrow::Scalar>> scalar_of(const std::shared_ptr<arrow::DataType>& type, auto value) {
  auto made = arrow::MakeScalar(type, value);
  if (!made.ok()) return BrumoErr::Err(made.status().ToString());
  return *made;
}

}  // namespace

Result<FloatSum> column_float_sum(const arrow::ChunkedArray& column) {
  const auto& type = *column.type();
  if (type.id() == arrow::Type::BOOL) {
    FloatSum out;
    for (const auto& chunk : column.chunks()) {
      const auto& bools = static_cast<const arrow::BooleanArray&>(*chunk);
      out.total += static_cast<double>(bools.true_count());
      out.count += bools.length() - bools.null_count();
    }
    return out;
  }
  std::vector<FloatSum> parts;
  if (!sorting::visit_fixed(type, [&](auto stored) {
        using C = typename decltype(stored)::type;
        if constexpr (!std::is_same_v<C, bool>)
          parts = per_piece<FloatSum>(column, [](const ColumnPiece& p) { return piece_float_sum<C>(p); });
      }))
    return BrumoErr::Err("no float sum of a column of type " + type.ToString());
  // A column with no valid values ends with total 0.0 and count 0; the count tells it from values
  // that add up to zero.
  FloatSum out;
  for (const FloatSum& part : parts) {
    out.total += part.total;
    out.count += part.count;
  }
  return out;
}

Result<uint64_t> column_wrapping_sum(const arrow::ChunkedArray& column) {
  const auto& type = *column.type();
  if (type.id() == arrow::Type::BOOL) {
    uint64_t total = 0;
    for (const auto& chunk : column.chunks())
      total += static_cast<uint64_t>(static_cast<const arrow::BooleanArray&>(*chunk).true_count());
    return total;
  }
  // Tested before the visit: a float column would otherwise be visited, add no parts and return 0
  // instead of the error.
  const bool summable = arrow::is_integer(type.id()) || type.id() == arrow::Type::DURATION;
  std::vector<uint64_t> parts;
  if (!summable || !sorting::visit_fixed(type, [&](auto stored) {
        using C = typename decltype(stored)::type;
        if constexpr (std::is_integral_v<C> && !std::is_same_v<C, bool>)
          parts = per_piece<uint64_t>(column, [](const ColumnPiece& p) { return piece_wrapping_sum<C>(p); });
      }))
    return BrumoErr::Err("no integer sum of a column of type " + type.ToString());
  uint64_t total = 0;
  for (uint64_t part : parts) total += part;
  return total;
}

Result<std::optional<std::shared_ptr<arrow::Scalar>>> column_extreme(const arrow::ChunkedArray& column,
                                                                      bool largest) {
  const auto& type_ptr = column.type();
  if (type_ptr->id() == arrow::Type::BOOL) return std::optional<std::shared_ptr<arrow::Scalar>>();
  // Starts as the empty optional, which is what a type that visit_fixed does not handle gets,
  // since its return value is not checked here.
  Result<std::optional<std::shared_ptr<arrow::Scalar>>> out = std::optional<std::shared_ptr<arrow::Scalar>>();
  sorting::visit_fixed(*type_ptr, [&](auto stored) {
    using C = typename decltype(stored)::type;
    if constexpr (!std::is_same_v<C, bool>) {
      const auto parts =
          per_piece<Extreme<C>>(column, [largest](const ColumnPiece& p) { return piece_extreme<C>(p, largest); });
      Extreme<C> best;
      for (const auto& part : parts) {
        if (!part.found) continue;
        // The first found piece is taken unconditionally, because best starts at zero: for the
        // largest of -5 and -2, comparing against that zero would keep 0.
        if (!best.found || (largest ? best.best < part.best : part.best < best.best)) best.best = part.best;
        best.found = true;
      }
      if (!best.found) {
        out = std::optional<std::shared_ptr<arrow::Scalar>>(arrow::MakeNullScalar(type_ptr));
        // Leaves only the lambda; the null scalar in out is returned below.
        return;
      }
      auto scalar = scalar_of(type_ptr, best.best);
      if (!scalar.ok()) out = std::move(scalar).error();
      else out = std::optional<std::shared_ptr<arrow::Scalar>>(std::move(*scalar));
    }
  });
  return out;
}

}  // namespace brumo::frame
