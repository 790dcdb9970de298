// Growing a series by one value where it lies: the way a loop that appends
// to a series it alone holds stays linear without rebuilding the column on
// every pass. Storage grows by doubling, as a vector's does.
#pragma once

#include <arrow/type_fwd.h>

#include "frame/column/series.h"

namespace brumo::frame {

// Appends the value whose bytes are `value` (a fixed-width value of
// `value_type`, as wide as the type) to `series` in place, when the series
// is of that very type, has no nulls in its last chunk and no one else
// shares its column, last chunk or storage. False, with nothing changed,
// otherwise: the caller then appends the ordinary way.
bool append_fixed_width_in_place(Series& series, const arrow::DataType& value_type, const void* value);

}  // namespace brumo::frame
