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

#include "frame/series.h"
#include "value/result.h"

namespace brumo::frame {

// Whether the zone database (or the engine's fixed-offset spellings such as
// "+01:00") knows the name; "not a valid timezone: {}" otherwise.
Status check_time_zone(const std::string& zone);

// The readings of a zoneless date-time array (any unit) moved from one zone
// to another, in the same unit and without a zone; nulls stay null.
Result<std::shared_ptr<arrow::Array>> convert_readings(const std::shared_ptr<arrow::Array>& readings,
                                                       const std::string& from, const std::string& to);

// Per-row zones: each value from the zone of its row (or the one zone when
// a zone column has one row) to the zone of its row. A row whose zone is
// null keeps its value. The zone columns hold texts.
Result<Series> convert_readings_by_row(const Series& readings, const Series& from, const Series& to);

// The conversion of a column of readings between zone columns of texts or
// symbols, each of one row or one per row: checks the kinds and lengths,
// then converts. The result keeps the readings' unit and name, no zone.
Result<Series> tz_series(const Series& readings, const Series& from, const Series& to);

// The series as zone-aware date-times of the zone: the stored integers stay
// and are read as UTC instants. A series of another type is first cast to
// nanosecond date-times.
Result<Series> setz_series(const Series& series, const std::string& zone);

}  // namespace brumo::frame
