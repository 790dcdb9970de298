// What the engine knows of a column's order: a mark set by its own sorts
// and kept with the column's data for as long as that data lives. It is
// knowledge, not a scan: a column in order that no sort produced has none.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>

#include "frame/column/series.h"

namespace brumo::frame {

enum class SortMark : uint8_t { None, Ascending, Descending };

void mark_sorted(const Series& series, SortMark mark);
SortMark sorted_mark(const std::shared_ptr<arrow::ChunkedArray>& data);
inline SortMark sorted_mark(const Series& series) { return sorted_mark(series.data()); }

// Drops the mark of data about to change where it lies; cheap while no
// column has ever been marked.
void forget_sorted_mark(const arrow::ChunkedArray& data);

// How many marks have been set so far, anywhere: data whose mark was
// dropped when this count was n has none while it is still n.
uint64_t sorted_marks_set();

}  // namespace brumo::frame
