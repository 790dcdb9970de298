// Order and dependence statistics of columns: top-k selection, covariance
// and Pearson correlation, the most frequent value and ordinal ranks.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// The k largest values (largest first), or with `smallest` the k smallest
// (smallest first); nulls come last. A negative k is an error.
Result<Series> series_top_k(const Series& series, int64_t k, bool smallest);

// Covariance with `ddof` delta degrees of freedom, or Pearson correlation,
// over the rows where both columns have values, computed in f64. Nothing
// when there are too few rows for a value.
enum class Dependence : uint8_t { Covariance, Pearson };
Result<std::optional<double>> series_dependence(const Series& x, const Series& y, Dependence kind, int ddof);

// The position of the most frequent value (nulls count as a value); among
// equally frequent values the first to appear. Nothing for an empty column.
Result<std::optional<int64_t>> series_mode_position(const Series& series);

// Ordinal ranks 1 .. n, ascending, equal values ranked in order of
// appearance; a null keeps a null rank. An i64 series of the same name.
Result<Series> series_rank_ordinal(const Series& series);

}  // namespace brumo::frame
