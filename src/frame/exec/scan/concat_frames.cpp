// Vertical concatenation of collected tables.
#include <arrow/api.h>

#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// Below this many rows per chunk on average, the pieces are merged as
// appends merge them, so that many tiny files do not leave a column of
// tiny chunks; above it every chunk is shared as it is, nothing copied.
constexpr int64_t kShareChunkRows = int64_t{1} << 14;

std::string names_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

// Column `c` of every frame, one after another.
Result<Series> stacked_column(const std::vector<DataFrame>& frames, int c) {
  Series first = frames[0].column(c);
  int64_t rows = 0, chunks = 0;
  for (const auto& f : frames) {
    const auto& data = *f.table()->column(c);
    rows += data.length();
    chunks += data.num_chunks();
  }
  if (chunks == 0 || rows / chunks < kShareChunkRows) {
    for (size_t f = 1; f < frames.size(); ++f) {
      // series_append checks the types and puts symbols on the shared set.
      BRUMO_ASSIGN_OR_RETURN(first, series_append(first, frames[f].column(c)));
    }
    return first;
  }
  BRUMO_ASSIGN_OR_RETURN(first, unify_symbols(first));
  std::vector<std::shared_ptr<arrow::Array>> pieces;
  for (size_t f = 0; f < frames.size(); ++f) {
    BRUMO_ASSIGN_OR_RETURN(auto s, unify_symbols(frames[f].column(c)));
    for (const auto& chunk : s.data()->chunks())
      if (chunk->length() > 0) pieces.push_back(chunk);
  }
  return Series(first.name(), std::make_shared<arrow::ChunkedArray>(std::move(pieces), first.type()));
}

}  // namespace

Result<DataFrame> concat_frames(const std::vector<DataFrame>& frames) {
  if (frames.empty()) return DataFrame();
  const auto names = frames[0].column_names();
  for (size_t f = 1; f < frames.size(); ++f) {
    auto other = frames[f].column_names();
    if (other != names)
      return BrumoErr::Err("cannot concatenate tables with different columns: " + names_text(names) + " and " +
                           names_text(other));
    for (size_t c = 0; c < names.size(); ++c) {
      const auto& want = *frames[0].table()->field(static_cast<int>(c))->type();
      const auto& have = *frames[f].table()->field(static_cast<int>(c))->type();
      if ((is_symbol_type(want) && is_symbol_type(have)) || want.Equals(have)) continue;
      return BrumoErr::Err("cannot append series, data types don't match: '" + dtype_display(want) + "' and '" +
                           dtype_display(have) + "'");
    }
  }
  if (names.empty()) return frames[0];
  std::vector<Series> columns;
  columns.reserve(names.size());
  for (size_t c = 0; c < names.size(); ++c) {
    BRUMO_ASSIGN_OR_RETURN(auto column, stacked_column(frames, static_cast<int>(c)));
    columns.push_back(std::move(column));
  }
  return DataFrame::from_columns(columns);
}

}  // namespace brumo::frame
