// The rows of a selection gathered out of a table's columns, once, a morsel
// per task on the pool, each column into one buffer sized up front: fixed
// values, bits, symbol codes (under their dictionary), text views (sharing
// the texts they point at) and plain texts (lengths first, then bytes).
// Other types go through Arrow's Take.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "frame/exec/filter/selection.h"

namespace brumo::frame {

// The byte width of a type whose values are plain numbers, times or codes
// of 1, 2, 4 or 8 bytes; 0 for any other (booleans, dictionaries, texts,
// decimals, nested types).
int plain_value_width(const arrow::DataType& type);

Result<Series> gather_selection(const Series& column, const Selection& selection);
Result<DataFrame> gather_selection(const DataFrame& df, const Selection& selection);
// The same, each gathered categorical column also carrying where its rows
// came from (gathered_rows.h).
Result<DataFrame> gather_selection(const DataFrame& df, const std::shared_ptr<const Selection>& selection);
// The named columns of a table (each named once), gathered; an error when
// one is missing.
Result<DataFrame> gather_columns(const DataFrame& df, const std::vector<std::string>& names,
                                 const Selection& selection);

}  // namespace brumo::frame
