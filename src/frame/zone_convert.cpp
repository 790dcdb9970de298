/*
 * Moves timestamp columns between time zones by way of UTC instants, and labels columns with a
 * zone. tz_series checks its input and drops any zone label, then converts the whole column at
 * once when both zones are single, or else goes through convert_readings_by_row, which groups rows
 * by zone pair. Both routes end in convert_readings. Types are changed by relabel, which leaves
 * the integers alone, so whether a value is a clock reading or an instant depends on the step it
 * is in. setz_series stands apart: it labels and does not shift.
 */
#include "frame/zone_convert.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <map>

#include "frame/compute.h"
#include "frame/dtype_display.h"
#include "frame/view_columns.h"

namespace brumo::frame {
namespace {

namespace cp = arrow::compute;

BrumoErr zone_err(const std::string& zone) { return BrumoErr::Err("not a valid timezone: " + zone); }

// The match rests on the wording of Arrow's message; any other failure is passed on by the callers
// with Arrow's own text.
bool unknown_zone(const arrow::Status& status) {
  return status.message().find("Cannot locate or parse timezone") != std::string::npos;
}

// The cast is unchecked, so callers must pass a timestamp array.
const arrow::TimestampType& timestamp_type(const arrow::Array& array) {
  return static_cast<const arrow::TimestampType&>(*array.type());
}

// The array's integers under another timestamp type (same unit).
Result<std::shared_ptr<arrow::Array>> relabel(const std::shared_ptr<arrow::Array>& array,
                                              const std::shared_ptr<arrow::DataType>& type) {
  // The copy is shallow: the value buffers are shared and only the type differs. Nothing is
  // rescaled, so 5000 milliseconds labelled as seconds would read as 5000 seconds.
  auto data = array->data()->Copy();
  data->type = type;
  return arrow::MakeArray(data);
}

}  // namespace

Status check_time_zone(const std::string& zone) {
  // In an Arrow timestamp type an empty zone means no zone at all, so an empty name is refused
  // before Arrow is asked.
  if (zone.empty()) return zone_err(zone);
  BRUMO_TRY(ensure_compute());
  // The probe is a single null, which can be neither an ambiguous nor a nonexistent reading, so a
  // failure below is put down to the name.
  auto probe = arrow::MakeArrayOfNull(arrow::timestamp(arrow::TimeUnit::SECOND), 1);
  if (!probe.ok()) return BrumoErr::Err(probe.status().message());
  cp::AssumeTimezoneOptions options(zone);
  auto checked = cp::AssumeTimezone(*probe, options);
  if (!checked.ok()) return zone_err(zone);
  return Status();
}

// Works in two steps, readings to instants and instants to readings. In January, 12:00 in
// America/New_York is the instant 17:00 UTC, which clocks in Asia/Tokyo show as 02:00 the next
// day.
Result<std::shared_ptr<arrow::Array>> convert_readings(const std::shared_ptr<arrow::Array>& readings,
                                                       const std::string& from, const std::string& to) {
  BRUMO_TRY(ensure_compute());
  const auto unit = timestamp_type(*readings).unit();
  const auto plain = arrow::timestamp(unit);
  BRUMO_ASSIGN_OR_RETURN(auto zoneless, relabel(readings, plain));
  // The instants at which clocks of `from` show the readings.
  std::shared_ptr<arrow::Array> instants = zoneless;
  // UTC readings already are instants. Only this exact spelling takes the shortcut; other names go
  // through Arrow.
  if (from != "UTC") {
    // One reading that occurs twice or never fails the whole array, not just its row.
    cp::AssumeTimezoneOptions options(from, cp::AssumeTimezoneOptions::AMBIGUOUS_RAISE,
                                      cp::AssumeTimezoneOptions::NONEXISTENT_RAISE);
    auto assumed = cp::AssumeTimezone(zoneless, options);
    if (!assumed.ok()) {
      if (unknown_zone(assumed.status())) return zone_err(from);
      return BrumoErr::Err(assumed.status().message());
    }
    instants = assumed->make_array();
  }
  // The instants may carry the label of `from`, but their integers count from the UTC epoch, so
  // dropping the label is enough.
  if (to == "UTC") return relabel(instants, plain);
  // What clocks of `to` show at those instants.
  BRUMO_ASSIGN_OR_RETURN(auto zoned, relabel(instants, arrow::timestamp(unit, to)));
  // LocalTimestamp takes the zone from the type, which is why the instants were labelled with `to`
  // first.
  auto local = cp::LocalTimestamp(zoned);
  if (!local.ok()) {
    if (unknown_zone(local.status())) return zone_err(to);
    return BrumoErr::Err(local.status().message());
  }
  return relabel(local->make_array(), plain);
}

// Expects utf8 zone columns of one row or as many rows as the readings. Nothing here checks that;
// tz_series does so before calling.
Result<Series> convert_readings_by_row(const Series& readings, const Series& from, const Series& to) {
  BRUMO_TRY(ensure_compute());
  auto values = readings.combined();
  if (!values.ok()) return values.error();
  auto from_texts = from.combined(), to_texts = to.combined();
  if (!from_texts.ok()) return from_texts.error();
  if (!to_texts.ok()) return to_texts.error();
  const auto text_at = [](const std::shared_ptr<arrow::Array>& zones, int64_t row) -> std::optional<std::string> {
    const int64_t r = zones->length() == 1 ? 0 : row;
    if (zones->IsNull(r)) return std::nullopt;
    return static_cast<const arrow::StringArray&>(*zones).GetString(r);
  };
  // Rows grouped by their pair of zones, each group converted at once.
  const int64_t n = (*values)->length();
  // If rows 0 and 2 go from A to B, row 1 from C to D and row 3 has a null zone, the groups are
  // {A, B}: [0, 2] and {C, D}: [1], and row 3 is in none.
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> groups;
  for (int64_t row = 0; row < n; ++row) {
    auto a = text_at(*from_texts, row), b = text_at(*to_texts, row);
    if (a && b) groups[{*a, *b}].push_back(row);
  }
  const auto unit = timestamp_type(**values).unit();
  std::vector<int64_t> out(static_cast<size_t>(n));
  const auto& input = static_cast<const arrow::TimestampArray&>(**values);
  // Starting from the input lets rows outside every group keep their value. The 0 for a null is a
  // filler that the last loop never reads.
  for (int64_t row = 0; row < n; ++row) out[static_cast<size_t>(row)] = input.IsNull(row) ? 0 : input.Value(row);
  for (const auto& [zones, rows] : groups) {
    arrow::Int64Builder positions;
    if (auto st = positions.AppendValues(rows); !st.ok()) return BrumoErr::Err(st.message());
    std::shared_ptr<arrow::Array> indices;
    if (auto st = positions.Finish(&indices); !st.ok()) return BrumoErr::Err(st.message());
    // Take keeps the order of the indices, so result k belongs to row rows[k] when the values are
    // scattered back.
    auto picked = cp::Take(*values, indices);
    if (!picked.ok()) return BrumoErr::Err(picked.status().message());
    BRUMO_ASSIGN_OR_RETURN(auto converted, convert_readings(picked->make_array(), zones.first, zones.second));
    const auto& result = static_cast<const arrow::TimestampArray&>(*converted);
    for (size_t k = 0; k < rows.size(); ++k)
      if (result.IsValid(static_cast<int64_t>(k))) out[static_cast<size_t>(rows[k])] = result.Value(static_cast<int64_t>(k));
  }
  arrow::TimestampBuilder builder(arrow::timestamp(unit), arrow::default_memory_pool());
  for (int64_t row = 0; row < n; ++row) {
    auto st = input.IsNull(row) ? builder.AppendNull() : builder.Append(out[static_cast<size_t>(row)]);
    if (!st.ok()) return BrumoErr::Err(st.message());
  }
  std::shared_ptr<arrow::Array> array;
  if (auto st = builder.Finish(&array); !st.ok()) return BrumoErr::Err(st.message());
  return Series(readings.name(), array);
}

namespace {

// Categoricals are dictionary arrays; only the type id is looked at, not the type of the
// dictionary's values.
bool text_like(const arrow::DataType& type) {
  const auto id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW ||
         id == arrow::Type::DICTIONARY;
}

Result<Series> as_texts(const Series& zones) {
  // Later code downcasts to StringArray without a check, so large strings, views and dictionaries
  // must become utf8 here.
  if (zones.type()->id() == arrow::Type::STRING) return zones;
  auto cast = cp::Cast(arrow::Datum(zones.data()), arrow::utf8());
  if (!cast.ok()) return BrumoErr::Err(cast.status().message());
  return Series(zones.name(), cast->chunked_array());
}

}  // namespace

Result<Series> tz_series(const Series& readings, const Series& from, const Series& to) {
  BRUMO_TRY(ensure_compute());
  if (readings.type()->id() != arrow::Type::TIMESTAMP)
    return BrumoErr::Err("requires datetime/timestamp, got '" + dtype_display(*readings.type()) + "'");
  if (!text_like(*from.type()) || !text_like(*to.type()))
    return BrumoErr::Err("requires string/categorical timezones, got '" + dtype_display(*from.type()) + "' and '" +
                         dtype_display(*to.type()) + "'");
  const int64_t n = readings.length();
  // Any other length would make the row lookup run past the end: 5 readings with 3 zones would ask
  // for zones 3 and 4.
  if (from.length() != 1 && from.length() != n)
    return BrumoErr::Err("mismatched lengths, datetime has length '" + std::to_string(n) + "', from_tz has length '" +
                         std::to_string(from.length()) + "'");
  if (to.length() != 1 && to.length() != n)
    return BrumoErr::Err("mismatched lengths, datetime has length '" + std::to_string(n) + "', to_tz has length '" +
                         std::to_string(to.length()) + "'");
  BRUMO_ASSIGN_OR_RETURN(auto from_texts, as_texts(from));
  BRUMO_ASSIGN_OR_RETURN(auto to_texts, as_texts(to));
  // Zones given by row are checked as the rows are converted.
  const auto unit = static_cast<const arrow::TimestampType&>(*readings.type()).unit();
  BRUMO_ASSIGN_OR_RETURN(auto values, readings.combined());
  // If the readings had a zone, their stored integers are from here on taken as what clocks of
  // `from` show.
  BRUMO_ASSIGN_OR_RETURN(values, relabel(values, arrow::timestamp(unit)));
  const Series zoneless(readings.name(), values);
  if (from.length() == 1 && to.length() == 1) {
    // A single null zone leaves every value as it is.
    if (from_texts.null_count() > 0 || to_texts.null_count() > 0) return zoneless;
    BRUMO_ASSIGN_OR_RETURN(auto from_array, from_texts.combined());
    BRUMO_ASSIGN_OR_RETURN(auto to_array, to_texts.combined());
    const auto from_zone = static_cast<const arrow::StringArray&>(*from_array).GetString(0);
    const auto to_zone = static_cast<const arrow::StringArray&>(*to_array).GetString(0);
    // Both names are checked before any value is converted, so a bad `to` is reported even if some
    // reading would fail in `from`.
    BRUMO_TRY(check_time_zone(from_zone));
    BRUMO_TRY(check_time_zone(to_zone));
    BRUMO_ASSIGN_OR_RETURN(auto converted, convert_readings(values, from_zone, to_zone));
    return Series(readings.name(), converted);
  }
  // At least one zone column has one entry per row here; the other may still be a single zone used
  // for every row.
  return convert_readings_by_row(zoneless, from_texts, to_texts);
}

Result<Series> setz_series(const Series& series, const std::string& zone) {
  BRUMO_TRY(ensure_compute());
  auto data = series.data();
  if (data->type()->id() != arrow::Type::TIMESTAMP) {
    BRUMO_ASSIGN_OR_RETURN(data, without_views(data));
    auto cast = cp::Cast(arrow::Datum(data), arrow::timestamp(arrow::TimeUnit::NANO));
    if (!cast.ok()) return BrumoErr::Err(cast.status().message());
    data = cast->chunked_array();
  }
  if (data->type()->id() != arrow::Type::TIMESTAMP)
    return BrumoErr::Err("setz requires datetime/timestamp, got '" + dtype_display(*data->type()) + "'");
  // The unit is read after the cast: a column in seconds stays in seconds, while a cast one is in
  // nanoseconds.
  const auto unit = static_cast<const arrow::TimestampType&>(*data->type()).unit();
  arrow::ArrayVector chunks;
  for (const auto& chunk : data->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto zoned, relabel(chunk, arrow::timestamp(unit, zone)));
    chunks.push_back(zoned);
  }
  // The explicit type keeps the zone on a column that has no chunks.
  auto zoned = arrow::ChunkedArray::Make(std::move(chunks), arrow::timestamp(unit, zone));
  if (!zoned.ok()) return BrumoErr::Err(zoned.status().message());
  return Series(series.name(), *zoned);
}

}  // namespace brumo::frame
