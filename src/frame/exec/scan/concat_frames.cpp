// Vertical concatenation of collected tables.
#include <arrow/api.h>

#include "frame/arrow_status.h"
#include "frame/lazy_collect_internal.h"
#include "frame/series_ops.h"

namespace brumo::frame {
namespace {

std::string names_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

}  // namespace

Result<DataFrame> concat_frames(const std::vector<DataFrame>& frames) {
  if (frames.empty()) return DataFrame();
  std::vector<Series> columns = frames[0].columns();
  auto names = frames[0].column_names();
  for (size_t f = 1; f < frames.size(); ++f) {
    auto other = frames[f].column_names();
    if (other != names)
      return BrumoErr::Err("cannot concatenate tables with different columns: " + names_text(names) + " and " +
                           names_text(other));
    for (size_t c = 0; c < columns.size(); ++c) {
      // series_append checks the types and puts symbols on the shared set.
      BRUMO_ASSIGN_OR_RETURN(columns[c], series_append(columns[c], frames[f].column(static_cast<int>(c))));
    }
  }
  if (columns.empty()) return frames[0];
  return DataFrame::from_columns(columns);
}

}  // namespace brumo::frame
