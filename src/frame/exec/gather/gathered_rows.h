// Where the rows of a gathered column came from: the column they were
// gathered out of and the selection of them. A consumer that holds the
// source in another form (the frame it was taken in from, say) can select
// the same rows there instead of reading the gathered values.
//
// The record is kept in the gathered column's own owner (its shared
// pointer's deleter), so it lives exactly as long as the column and goes
// with every copy of that pointer; a column made anew from it has none.
// The source is held weakly: the record never keeps it alive.
#pragma once

#include <arrow/chunked_array.h>

#include <cstdint>
#include <memory>

#include "frame/exec/filter/selection.h"

namespace brumo::frame {

struct GatheredRows {
  std::weak_ptr<arrow::ChunkedArray> source;
  std::shared_ptr<const Selection> selection;
  // The rows the column had when it was gathered: an append in place to
  // it since (the only change a column takes in place) makes it longer,
  // and the record no longer describes it.
  int64_t rows = 0;
};

// The column, owned anew together with the record of its rows.
std::shared_ptr<arrow::ChunkedArray> with_gathered_rows(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                        GatheredRows rows);

// The record of a column's rows while it still describes the column, else
// nullptr.
const GatheredRows* gathered_rows_of(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace brumo::frame
