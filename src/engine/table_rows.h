// Incoming rows for a stored table: a list standing for rows becomes a
// table named after the stored columns, and date-time columns take the
// stored table's time zones.
#pragma once

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "value/ombra_obj.h"

namespace brumo {

// Item k (an atom: one row; a series: its rows) becomes column k, named
// after the stored table's column k. More items than columns is refused;
// fewer give a narrower table, which the append then refuses.
Result<frame::DataFrame> append_list_row(const MixedList& items, const frame::DataFrame& stored);

// The incoming table with its date-time columns relabelled to the zones of
// the stored columns of the same names; cannot fail.
frame::DataFrame align_columns(const frame::DataFrame& stored, const frame::DataFrame& incoming);

}  // namespace brumo
