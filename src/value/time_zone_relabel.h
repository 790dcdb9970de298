// Giving a datetime column another time zone label without touching its
// stored instants (the frame builder uses it to match a target schema).
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <string>

namespace brumo {

// A datetime column comes back with the same unit and values and the given
// zone (none: no zone); a column of any other type comes back as it is.
std::shared_ptr<arrow::ChunkedArray> relabel_column_time_zone(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                              const std::optional<std::string>& zone);

}  // namespace brumo
