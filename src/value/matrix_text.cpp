/*
 * Builds the bracketed text of a matrix by first choosing which row and column indices to show,
 * with an empty index standing for the gap, then formatting just the chosen cells.
 */
#include "value/matrix_text.h"

#include <optional>
#include <vector>

#include "base/float_text.h"

namespace brumo {
namespace {

constexpr size_t kManyElements = 500;
constexpr size_t kAxisLimit = 11;  // an axis longer than this is elided
constexpr size_t kEdgeItems = 5;   // shown at each end of an elided axis

std::vector<std::optional<size_t>> shown(size_t count, bool elide) {
  std::vector<std::optional<size_t>> out;
  // Above 11 the two ends can't overlap: a count of 12 gives 0 to 4, the gap, then 7 to 11.
  if (!elide || count <= kAxisLimit) {
    for (size_t i = 0; i < count; ++i) out.emplace_back(i);
    return out;
  }
  for (size_t i = 0; i < kEdgeItems; ++i) out.emplace_back(i);
  out.emplace_back(std::nullopt);
  for (size_t i = count - kEdgeItems; i < count; ++i) out.emplace_back(i);
  return out;
}

}  // namespace

std::string format_matrix(size_t rows, size_t columns, const double* data) {
  if (rows == 0) return "[]";
  // The total decides first, then each axis on its own: 600 by 2 elides rows but keeps both
  // columns.
  const bool elide = rows * columns >= kManyElements;
  const auto shown_rows = shown(rows, elide);
  const auto shown_columns = shown(columns, elide);
  std::string out = "[";
  for (size_t r = 0; r < shown_rows.size(); ++r) {
    if (r > 0) out += ",\n ";
    if (!shown_rows[r]) {
      out += "...";
      continue;
    }
    out += "[";
    for (size_t c = 0; c < shown_columns.size(); ++c) {
      if (c > 0) out += ", ";
      out += shown_columns[c] ? format_f64(data[*shown_rows[r] * columns + *shown_columns[c]]) : "...";
    }
    out += "]";
  }
  return out + "]";
}

}  // namespace brumo
