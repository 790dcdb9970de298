/*
 * Moves timestamp columns between time zones, treating the stored integers as wall-clock readings
 * and giving back timestamps without a zone. tz_series checks types and lengths, then takes one of
 * three routes: a single null zone only changes the type, a single pair of zones goes to
 * convert_series, and zones given per row go to convert_by_row. Both converters hand each reading
 * to zones::convert_reading and collect results in a ColumnWriter, where a row left unwritten is
 * null. Going the other way, zoned_readings turns UTC instants into readings by adding the zone's
 * offset, while setz_series changes the type and leaves the integers alone.
 */
#include "frame/kernels/zone_convert.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/civil_date.h"
#include "base/zones/reading_convert.h"
#include "base/zones/zone_catalog.h"
#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/display/dtype_display.h"

namespace brumo::frame {
namespace {

namespace cp = arrow::compute;

// A machine without any zone database knows no zone name at all: say so,
// rather than let the name look misspelt.
BrumoErr zone_err(std::string_view zone) {
  std::string text = "not a valid timezone: " + std::string(zone);
  // An empty name is wrong whatever database the machine has, so the note is kept for names that
  // might have been found.
  if (!zone.empty()) {
    if (const std::string note = zones::missing_database_note(); !note.empty()) text += " (" + note + ")";
  }
  return BrumoErr::Err(text);
}

BrumoErr arrow_err(const arrow::Status& status) { return BrumoErr::Err(status.message()); }

constexpr size_t kRowsPerPiece = 64 * 1024;

// The array's integers under another timestamp type (same unit).
std::shared_ptr<arrow::Array> relabel(const std::shared_ptr<arrow::Array>& array,
                                      const std::shared_ptr<arrow::DataType>& type) {
  // Copy duplicates only the description of the array; the value and validity buffers stay shared.
  // Setting the type on the original data instead would change it for every other holder of that
  // array. Both types must store 64-bit integers, as no value is touched.
  auto data = array->data()->Copy();
  data->type = type;
  return arrow::MakeArray(data);
}

// Values and validity of a new column, written a row at a time.
class ColumnWriter {
 public:
  // Every row starts as zero and not valid, so callers express a null by never calling set for
  // that row.
  explicit ColumnWriter(int64_t length) : values_(static_cast<size_t>(length)), valid_(static_cast<size_t>(length)) {}
  // Takes no lock, because the pieces of convert_series each write their own rows. Two threads
  // must not set the same row.
  void set(int64_t row, int64_t value) {
    values_[static_cast<size_t>(row)] = value;
    valid_[static_cast<size_t>(row)] = 1;
  }
  Result<std::shared_ptr<arrow::Array>> finish(const std::shared_ptr<arrow::DataType>& type) {
    // AppendValues copies both vectors, reading any nonzero byte of valid_ as a present value. The
    // unit and zone come from the type alone, so the integers must already be in its unit.
    arrow::TimestampBuilder builder(type, arrow::default_memory_pool());
    if (auto st = builder.AppendValues(values_.data(), static_cast<int64_t>(values_.size()), valid_.data()); !st.ok())
      return arrow_err(st);
    std::shared_ptr<arrow::Array> array;
    if (auto st = builder.Finish(&array); !st.ok()) return arrow_err(st);
    return array;
  }

 private:
  std::vector<int64_t> values_;
  // One byte per row, not vector<bool>: packed bits would make neighbouring rows share a byte, and
  // threads writing on either side of a piece boundary would race.
  std::vector<uint8_t> valid_;
};

}  // namespace

// Accepts more than find_time_zone does: a spelling that only Arrow knows passes here and is still
// an error there. The empty name is refused first, since in an Arrow timestamp type it means
// having no zone.
Status check_time_zone(const std::string& zone) {
  if (zone.empty()) return zone_err(zone);
  // The zones this engine reads itself (the machine's database or the
  // package's), then any spelling Arrow's own kernels accept.
  if (zones::find_zone(zone)) return Status();
  BRUMO_TRY(ensure_compute());
  // The probe is a single null, so there is no reading that could be ambiguous or nonexistent, and
  // the call tests the zone name itself.
  auto probe = arrow::MakeArrayOfNull(arrow::timestamp(arrow::TimeUnit::SECOND), 1);
  if (!probe.ok()) return arrow_err(probe.status());
  cp::AssumeTimezoneOptions options(zone);
  auto checked = cp::AssumeTimezone(*probe, options);
  if (!checked.ok()) return zone_err(zone);
  return Status();
}

// The shared pointer keeps the rules alive; callers that pass them on by reference must hold it
// until the conversion ends.
Result<std::shared_ptr<const zones::ZoneRules>> find_time_zone(const std::string& zone) {
  auto found = zones::find_zone(zone);
  if (!found) return zone_err(zone);
  return found;
}

// The type must already be known to be a timestamp, because the cast is unchecked.
int64_t units_per_second(const arrow::DataType& timestamp_type) {
  switch (static_cast<const arrow::TimestampType&>(timestamp_type).unit()) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1'000;
    case arrow::TimeUnit::MICRO: return 1'000'000;
    case arrow::TimeUnit::NANO: return 1'000'000'000;
  }
  // Reached only by a value outside the four units; the switch has returned for each of those.
  return 1'000'000'000;
}

// The series must be of a timestamp type, as the casts here are unchecked. Any zone in that type
// is ignored, since `from` says how to read the integers.
Result<Series> convert_series(const Series& readings, const zones::ZoneRules& from, const zones::ZoneRules& to) {
  const auto& type = *readings.type();
  const int64_t per_second = units_per_second(type);
  const auto plain = arrow::timestamp(static_cast<const arrow::TimestampType&>(type).unit());
  arrow::ArrayVector chunks;
  for (const auto& chunk : readings.data()->chunks()) {
    const auto& values = static_cast<const arrow::TimestampArray&>(*chunk);
    ColumnWriter out(values.length());
    // Pieces run on the pool, each stopping at its first failure; the
    // failure of the earliest row is the one reported.
    std::mutex failed_mutex;
    std::optional<std::pair<int64_t, BrumoErr>> failed;
    // The lambda captures out, failed and the mutex by reference, and failed is read afterwards
    // without the lock. All of this relies on parallel_ranges returning only when every piece has
    // ended.
    parallel_ranges(static_cast<size_t>(values.length()), kRowsPerPiece, [&](size_t begin, size_t end) {
      for (auto row = static_cast<int64_t>(begin); row < static_cast<int64_t>(end); ++row) {
        if (values.IsNull(row)) continue;
        auto converted = zones::convert_reading(values.Value(row), per_second, from, to);
        if (!converted.ok()) {
          std::lock_guard lock(failed_mutex);
          // Pieces can fail in any order: if row 70000 is recorded first and another piece then
          // fails at row 5, row 5 replaces it.
          if (!failed || row < failed->first) failed.emplace(row, converted.error());
          return;
        }
        out.set(row, *converted);
      }
    });
    // Chunks are handled in order, so stopping at the first one that failed keeps the reported row
    // the earliest of the whole column.
    if (failed) return failed->second;
    BRUMO_ASSIGN_OR_RETURN(auto array, out.finish(plain));
    chunks.push_back(std::move(array));
  }
  // The type is passed explicitly because a column without chunks gives Make nothing to infer it
  // from.
  auto column = arrow::ChunkedArray::Make(std::move(chunks), plain);
  if (!column.ok()) return arrow_err(column.status());
  return Series(readings.name(), *column);
}

// Every obstacle gives nullopt, including a failure to build the arrays, so a caller cannot tell
// an unknown zone from an Arrow error.
std::optional<std::shared_ptr<arrow::ChunkedArray>> zoned_readings(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::TIMESTAMP) return std::nullopt;
  const auto& type = static_cast<const arrow::TimestampType&>(*column->type());
  if (type.timezone().empty()) return std::nullopt;
  const auto zone = zones::find_zone(type.timezone());
  if (!zone) return std::nullopt;
  const int64_t per_second = units_per_second(type);
  const auto plain = arrow::timestamp(type.unit());
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    const auto& values = static_cast<const arrow::TimestampArray&>(*chunk);
    ColumnWriter out(values.length());
    for (int64_t row = 0; row < values.length(); ++row) {
      if (values.IsNull(row)) continue;
      const int64_t instant = values.Value(row);
      // Flooring matters before 1970: -1 in milliseconds lies in second -1, while truncation would
      // give second 0 and could pick the offset from the other side of a clock change.
      const int64_t offset = zone->type_at(floor_div(instant, per_second)).utc_offset;
      int64_t shown = 0;
      // An offset of 3600 seconds in a millisecond column adds 3600000. The product is taken in 64
      // bits, as the same offset in nanoseconds is far beyond 32. On overflow the builtins leave a
      // wrapped number in shown, so it has to be overwritten.
      if (__builtin_mul_overflow(int64_t{offset}, per_second, &shown) || __builtin_add_overflow(instant, shown, &shown))
        shown = instant;
      out.set(row, shown);
    }
    auto array = out.finish(plain);
    if (!array.ok()) return std::nullopt;
    chunks.push_back(*array);
  }
  auto readings = arrow::ChunkedArray::Make(std::move(chunks), plain);
  if (!readings.ok()) return std::nullopt;
  return *readings;
}

namespace {

bool text_like(const arrow::DataType& type) {
  const auto id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW ||
         id == arrow::Type::DICTIONARY;
}

// Gives one StringArray indexed by row over the whole column. Other accepted types are cast to
// utf8 first, because the final static cast is right only for STRING.
Result<std::shared_ptr<arrow::StringArray>> as_texts(const Series& zones) {
  std::shared_ptr<arrow::ChunkedArray> data = zones.data();
  if (zones.type()->id() != arrow::Type::STRING) {
    auto cast = cp::Cast(arrow::Datum(data), arrow::utf8());
    if (!cast.ok()) return arrow_err(cast.status());
    data = cast->chunked_array();
  }
  BRUMO_ASSIGN_OR_RETURN(auto combined, Series(zones.name(), data).combined());
  return std::static_pointer_cast<arrow::StringArray>(combined);
}

// Zones named row by row, each name read once per call.
class ZonesByName {
 public:
  Result<const zones::ZoneRules*> get(std::string_view name) {
    if (auto it = seen_.find(name); it != seen_.end()) return it->second.get();
    auto found = zones::find_zone(name);
    if (!found) return zone_err(name);
    // The pointer is borrowed from the map's shared_ptr and is valid while this object lives;
    // later insertions may rehash but do not free the rules.
    return seen_.emplace(name, std::move(found)).first->second.get();
  }

 private:
  // The keys are views into the zone columns' own text, so those arrays must outlive this map. In
  // convert_by_row they do: the map is a local and the arrays belong to the caller.
  std::unordered_map<std::string_view, std::shared_ptr<const zones::ZoneRules>> seen_;
};

// Each row from the zone of its row (or the one zone when a zone column
// has one row) to the zone of its row. A row whose zone is null keeps its
// value; a null time is null without its zones being looked up.
Result<Series> convert_by_row(const Series& readings, const arrow::StringArray& from, const arrow::StringArray& to) {
  // Readings are joined into one array so that a row number means the same row in the readings and
  // in the zone columns. The result therefore has a single chunk.
  BRUMO_ASSIGN_OR_RETURN(auto combined, readings.combined());
  const auto& values = static_cast<const arrow::TimestampArray&>(*combined);
  const int64_t per_second = units_per_second(*values.type());
  const auto zone_at = [](const arrow::StringArray& zones, int64_t row) -> std::optional<std::string_view> {
    const int64_t r = zones.length() == 1 ? 0 : row;
    if (zones.IsNull(r)) return std::nullopt;
    return zones.GetView(r);
  };
  ZonesByName lookup;
  ColumnWriter out(values.length());
  for (int64_t row = 0; row < values.length(); ++row) {
    if (values.IsNull(row)) continue;
    const auto from_name = zone_at(from, row), to_name = zone_at(to, row);
    // Tested before either lookup, so an unknown name paired with a null zone raises no error.
    if (!from_name || !to_name) {
      out.set(row, values.Value(row));
      continue;
    }
    BRUMO_ASSIGN_OR_RETURN(const auto* from_zone, lookup.get(*from_name));
    BRUMO_ASSIGN_OR_RETURN(const auto* to_zone, lookup.get(*to_name));
    // Rows run in order on one thread, so the first failure returned is that of the earliest row.
    BRUMO_ASSIGN_OR_RETURN(int64_t converted, zones::convert_reading(values.Value(row), per_second, *from_zone, *to_zone));
    out.set(row, converted);
  }
  const auto plain = arrow::timestamp(static_cast<const arrow::TimestampType&>(*values.type()).unit());
  BRUMO_ASSIGN_OR_RETURN(auto array, out.finish(plain));
  return Series(readings.name(), array);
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
  // With 3 readings a zone column may have 1 row or 3. One row is accepted even for an empty
  // column of readings.
  if (from.length() != 1 && from.length() != n)
    return BrumoErr::Err("mismatched lengths, datetime has length '" + std::to_string(n) + "', from_tz has length '" +
                         std::to_string(from.length()) + "'");
  if (to.length() != 1 && to.length() != n)
    return BrumoErr::Err("mismatched lengths, datetime has length '" + std::to_string(n) + "', to_tz has length '" +
                         std::to_string(to.length()) + "'");
  BRUMO_ASSIGN_OR_RETURN(auto from_texts, as_texts(from));
  BRUMO_ASSIGN_OR_RETURN(auto to_texts, as_texts(to));
  if (from.length() == 1 && to.length() == 1) {
    // A single null zone leaves every value as it is.
    if (from_texts->IsNull(0) || to_texts->IsNull(0)) {
      const auto plain = arrow::timestamp(static_cast<const arrow::TimestampType&>(*readings.type()).unit());
      arrow::ArrayVector chunks;
      for (const auto& chunk : readings.data()->chunks()) chunks.push_back(relabel(chunk, plain));
      auto column = arrow::ChunkedArray::Make(std::move(chunks), plain);
      if (!column.ok()) return arrow_err(column.status());
      return Series(readings.name(), *column);
    }
    // Both names are looked up before any reading, so an unknown zone fails here even if the
    // column is empty or all null, unlike in convert_by_row.
    BRUMO_ASSIGN_OR_RETURN(auto from_zone, find_time_zone(from_texts->GetString(0)));
    BRUMO_ASSIGN_OR_RETURN(auto to_zone, find_time_zone(to_texts->GetString(0)));
    return convert_series(readings, *from_zone, *to_zone);
  }
  return convert_by_row(readings, *from_texts, *to_texts);
}

// Does not look the name up; check_time_zone is the separate test for that. A zone already on the
// series is replaced, and the instants stay the same.
Result<Series> setz_series(const Series& series, const std::string& zone) {
  BRUMO_TRY(ensure_compute());
  auto data = series.data();
  if (data->type()->id() != arrow::Type::TIMESTAMP) {
    BRUMO_ASSIGN_OR_RETURN(data, without_views(data));
    // Integers are taken as nanosecond counts. Arrow's default cast is the safe one, so a value
    // that does not fit in nanoseconds fails the whole call.
    auto cast = cp::Cast(arrow::Datum(data), arrow::timestamp(arrow::TimeUnit::NANO));
    if (!cast.ok()) return arrow_err(cast.status());
    data = cast->chunked_array();
  }
  if (data->type()->id() != arrow::Type::TIMESTAMP)
    return BrumoErr::Err("setz requires datetime/timestamp, got '" + dtype_display(*data->type()) + "'");
  const auto unit = static_cast<const arrow::TimestampType&>(*data->type()).unit();
  arrow::ArrayVector chunks;
  for (const auto& chunk : data->chunks()) chunks.push_back(relabel(chunk, arrow::timestamp(unit, zone)));
  auto zoned = arrow::ChunkedArray::Make(std::move(chunks), arrow::timestamp(unit, zone));
  if (!zoned.ok()) return arrow_err(zoned.status());
  return Series(series.name(), *zoned);
}

}  // namespace brumo::frame
