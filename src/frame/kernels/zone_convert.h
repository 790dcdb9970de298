// Wall-clock readings moved between time zones, over whole columns. The
// engine's date-time values carry no zone: a value is what a clock of some
// zone shows, and converting it finds the instant at which clocks of the
// first zone show it, then what clocks of the second zone show then. A
// reading that clocks of the first zone show twice (when they are turned
// back) or never (when they are turned forward) is an error.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/zones/zone_rules.h"
#include "frame/column/series.h"

namespace brumo::frame {

// The dataframe engine's own check of a zone label (database names and its
// fixed-offset spellings); "not a valid timezone: {}" otherwise.
Status check_time_zone(const std::string& zone);

// The zone of a database name or a fixed offset ("+01:00"); "not a valid
// timezone: {}" otherwise.
Result<std::shared_ptr<const zones::ZoneRules>> find_time_zone(const std::string& zone);

// Units per second of a date-time type's unit.
int64_t units_per_second(const arrow::DataType& timestamp_type);

// A date-time series (any unit, zone or none) moved from one zone to
// another: the stored integers are read as readings of `from`. The result
// keeps the unit, the name and the chunks, has no zone, and nulls stay null.
Result<Series> convert_series(const Series& readings, const zones::ZoneRules& from, const zones::ZoneRules& to);

// What clocks of its zone show at the instants of a zone-aware date-time
// column, without a zone; nothing when the zone is not one of ours. An
// instant whose reading passes the 64-bit range keeps its stored value.
std::optional<std::shared_ptr<arrow::ChunkedArray>> zoned_readings(const std::shared_ptr<arrow::ChunkedArray>& column);

// The conversion of a column of readings between zone columns of texts or
// symbols, each of one row or one per row: checks the kinds and lengths,
// then converts. The result keeps the readings' unit and name, no zone.
Result<Series> tz_series(const Series& readings, const Series& from, const Series& to);

// The series as zone-aware date-times of the zone: the stored integers stay
// and are read as UTC instants. A series of another type is first cast to
// nanosecond date-times.
Result<Series> setz_series(const Series& series, const std::string& zone);

}  // namespace brumo::frame
