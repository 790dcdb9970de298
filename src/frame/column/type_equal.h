// Type equality for the checks made on every small append. Arrow's own
// compares text fingerprints it builds once per type object; a table
// made anew for each delivery brings new type objects (a date-time's zone
// among them) every time, so building those texts costs more than the
// rows they check.
#pragma once

#include <arrow/type_fwd.h>

namespace brumo::frame {

// Whether the two types are equal as `a.Equals(b)` says, field metadata
// left out.
bool types_equal(const arrow::DataType& a, const arrow::DataType& b);

}  // namespace brumo::frame
