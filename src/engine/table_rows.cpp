/*
 * Converts list items to series in order and borrows the stored column names by position; the
 * first failed conversion or check ends the work with an error, and the stored table is only read.
 */
#include "engine/table_rows.h"

#include <arrow/api.h>

#include "frame/column/table_append.h"

namespace brumo {

Result<frame::DataFrame> append_list_row(const MixedList& items, const frame::DataFrame& stored) {
  std::vector<frame::Series> columns;
  columns.reserve(items.size());
  for (const auto& item : items) {
    BRUMO_ASSIGN_OR_RETURN(frame::Series s, item.to_series());
    columns.push_back(std::move(s));
  }
  // Must precede the renaming: three items against two stored columns would read names[2], past
  // the end.
  if (columns.size() > static_cast<size_t>(stored.width()))
    return BrumoErr::Err("number of columns in list is greater than number of columns in dataframe");
  const auto names = stored.column_names();
  // Renamed before the heights are compared, so that a mismatch error names the stored columns.
  for (size_t k = 0; k < columns.size(); ++k) columns[k] = columns[k].rename(names[k]);
  // The first item fixes the height.
  for (size_t k = 1; k < columns.size(); ++k)
    if (columns[k].length() != columns[0].length())
      return frame::height_mismatch_err(columns[k].name(), columns[k].length(), columns[0].name(),
                                        columns[0].length());
  return frame::DataFrame::from_columns(columns);
}

frame::DataFrame align_columns(const frame::DataFrame& stored, const frame::DataFrame& incoming) {
  return frame::align_time_zones(stored, incoming);
}

}  // namespace brumo
