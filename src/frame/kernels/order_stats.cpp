// Order and dependence statistics: Arrow's select-k, value counts and rank
// kernels, and a two-pass covariance over f64 values.
#include "frame/column/type_dispatch.h"
#include "frame/kernels/order_stats.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cmath>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"
#include "frame/kernels/sort/sort_column.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Symbols as texts and text views as plain utf8, which every kernel here
// orders and hashes.
Result<Series> comparable(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto input, decode_symbols(series));
  // The type is read after decoding, so symbols that decode to a view type are converted too; any
  // other type passes through as decoded.
  auto id = input.type()->id();
  if (id != arrow::Type::STRING_VIEW && id != arrow::Type::BINARY_VIEW) return input;
  auto target = id == arrow::Type::STRING_VIEW ? arrow::utf8() : arrow::binary();
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(input.data()), target));
  return Series(input.name(), cast.chunked_array());
}

}  // namespace

// Selection runs on the form comparable() gives: select-k yields row indices in rank order, Take
// fetches those rows, nulls pad the end, and the last steps turn the result back into the caller's
// type.
Result<Series> series_top_k(const Series& series, int64_t k, bool smallest) {
  if (k < 0) return BrumoErr::Err("top_k expects a non-negative k, got " + std::to_string(k));
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto input, comparable(series));
  // With k = 8 over 5 rows, take is 5. The padding below counts on this bound: it fills up to
  // take, so the result is never longer than the column.
  const int64_t take = std::min<int64_t>(k, input.length());
  auto options = smallest ? cp::SelectKOptions::BottomKDefault(take) : cp::SelectKOptions::TopKDefault(take);
  FRAME_ASSIGN_OR_RETURN(auto indices, cp::SelectKUnstable(arrow::Datum(input.data()), options));
  FRAME_ASSIGN_OR_RETURN(auto picked, cp::Take(arrow::Datum(input.data()), arrow::Datum(indices)));
  Series out(series.name(), picked.chunked_array());
  // Nulls are not among the values select-k orders: they fill up the rest.
  if (out.length() < take) {
    // For {3, null, 7} and k = 3, select-k yields 7 and 3, and one null is appended as a chunk of
    // its own. It has the input's type because the chunks of a chunked array must share one type.
    FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(input.type(), take - out.length()));
    auto chunks = out.data()->chunks();
    chunks.push_back(nulls);
    out = Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), input.type()));
  }
  if (is_symbol_type(*series.type())) return encode_symbols(out);
  // Still different here when a view column was cast to plain text or binary for the kernels.
  if (!out.type()->Equals(*series.type())) {
    FRAME_ASSIGN_OR_RETURN(auto back, cp::Cast(arrow::Datum(out.data()), series.type()));
    return Series(series.name(), back.chunked_array());
  }
  return out;
}

// Two passes: the first finds the means, the second sums products of deviations from them, which
// loses less precision than subtracting large raw sums.
Result<std::optional<double>> series_dependence(const Series& x, const Series& y, Dependence kind, int ddof) {
  BRUMO_ASSIGN_OR_RETURN(auto xs, series_cast_lenient(x, arrow::float64()));
  BRUMO_ASSIGN_OR_RETURN(auto ys, series_cast_lenient(y, arrow::float64()));
  BRUMO_ASSIGN_OR_RETURN(auto xa, xs.combined());
  BRUMO_ASSIGN_OR_RETURN(auto ya, ys.combined());
  const auto& xd = static_cast<const arrow::DoubleArray&>(*xa);
  const auto& yd = static_cast<const arrow::DoubleArray&>(*ya);
  const int64_t n = std::min(xd.length(), yd.length());
  double sx = 0.0, sy = 0.0;
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Both loops must skip the same rows, or the means would not belong to the deviations summed
    // below.
    if (xd.IsNull(i) || yd.IsNull(i)) continue;
    sx += xd.Value(i);
    sy += yd.Value(i);
    ++count;
  }
  if (count == 0) return std::optional<double>();
  const double mx = sx / static_cast<double>(count), my = sy / static_cast<double>(count);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (xd.IsNull(i) || yd.IsNull(i)) continue;
    const double dx = xd.Value(i) - mx, dy = yd.Value(i) - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // ddof plays no part here, since the same divisor above and below the line would cancel. If the
  // deviations of one side are all zero, this is 0 / 0 and the result holds NaN.
  if (kind == Dependence::Pearson) return std::optional<double>(sxy / std::sqrt(sxx * syy));
  // For x = {1, 3} and y = {2, 6}, sxy is 4: ddof 1 gives 4 / 1 = 4, while ddof 2 leaves a divisor
  // of 0 and no value.
  if (count - ddof <= 0) return std::optional<double>();
  return std::optional<double>(sxy / static_cast<double>(count - ddof));
}

Result<std::optional<int64_t>> series_mode_position(const Series& series) {
  if (series.length() == 0) return std::optional<int64_t>();
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto input, comparable(series));
  // Distinct values in order of first appearance, each row's distinct id.
  FRAME_ASSIGN_OR_RETURN(auto encoded, cp::DictionaryEncode(arrow::Datum(input.data())));
  std::vector<int64_t> counts, first;
  // row runs on across chunks, so recorded positions count from the start of the column, not of a
  // chunk.
  int64_t nulls = 0, first_null = -1, row = 0;
  for (const auto& chunk : encoded.chunked_array()->chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    const auto& ids = static_cast<const arrow::Int32Array&>(*dict.indices());
    for (int64_t i = 0; i < ids.length(); ++i, ++row) {
      // The encoder leaves a null row without an id, so nulls are tallied apart and compete with
      // the values at the end.
      if (ids.IsNull(i)) {
        if (nulls++ == 0) first_null = row;
        continue;
      }
      const auto id = static_cast<size_t>(ids.Value(i));
      // Ids are used across chunks as one numbering, and both vectors grow together as higher ids
      // turn up.
      if (id >= counts.size()) {
        counts.resize(id + 1, 0);
        first.resize(id + 1, -1);
      }
      if (counts[id]++ == 0) first[id] = row;
    }
  }
  int64_t best = -1, best_count = 0, best_first = 0;
  for (size_t id = 0; id < counts.size(); ++id) {
    // In {b, a, a, b} both values occur twice; b appeared first, so the answer is 0.
    if (counts[id] > best_count || (counts[id] == best_count && first[id] < best_first)) {
      best = first[id];
      best_count = counts[id];
      best_first = first[id];
    }
  }
  // In {null, x, x, null} the counts tie at 2 and the null came first, giving 0. In an all-null
  // column best_count is still 0, so the first null wins.
  if (nulls > best_count || (nulls == best_count && nulls > 0 && first_null < best_first)) best = first_null;
  return std::optional<int64_t>(best);
}

Result<Series> series_rank_ordinal(const Series& series) {
  // Ranks in the stable ascending order, nulls after every value and
  // ranked null themselves.
  const SortKey key{series.data(), SortOrder{false, true}};
  BRUMO_ASSIGN_OR_RETURN(SortedRows order, sort_rows(std::span<const SortKey>(&key, 1), series.length()));
  const int64_t n = series.length(), nulls = series.null_count();
  FRAME_ASSIGN_OR_RETURN(auto buffer, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t))));
  auto* ranks = reinterpret_cast<int64_t*>(buffer->mutable_data());
  // Rows of nulls are not written below, so this gives their slots a defined value under the
  // cleared validity bit.
  std::fill(ranks, ranks + n, 0);
  // Inverts the sort order, which lists row numbers by rank: {30, null, 10} sorts to rows 2, 0, 1,
  // so row 2 gets rank 1 and row 0 rank 2. Stopping at n - nulls leaves out the null rows, which
  // relies on their being sorted last.
  for (int64_t k = 0; k < n - nulls; ++k) ranks[order[static_cast<size_t>(k)]] = k + 1;
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    // The bitmap starts all clear, so only ranked rows need a bit set. Without nulls it stays
    // absent, which Arrow reads as all valid.
    FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateEmptyBitmap(n));
    for (int64_t k = 0; k < n - nulls; ++k) arrow::bit_util::SetBit(validity->mutable_data(), order[static_cast<size_t>(k)]);
  }
  auto data = arrow::ArrayData::Make(arrow::int64(), n, {validity, std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                     nulls);
  return Series(series.name(), arrow::MakeArray(std::move(data)));
}

}  // namespace brumo::frame
