/*
 * Converts between Python's date, time, datetime and timedelta objects and integer counts of days,
 * nanoseconds or milliseconds. The type checks and the functions that build Python objects load
 * the datetime interface on first use; the functions that read an object's fields do not, so a
 * matching type check has to come first. Datetimes and timedeltas are read through one
 * range-checked sum. In the other direction instants are split by floor division, times of day and
 * durations by truncation.
 */
#include "python/py_datetime.h"

#include <datetime.h>

#include <limits>

#include "base/civil_date.h"
#include "python/exceptions.h"

namespace corehost_py {

namespace {

using brumo::civil_from_days;
using brumo::days_from_civil;
using brumo::floor_div;
using brumo::floor_mod;

// PyDateTimeAPI is a static pointer private to this source file, so it has to be filled here
// before a macro reads through it. Once set, later calls only test it.
bool datetime_api() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) {
    PyErr_Clear();
    return false;
  }
  return true;
}

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kNanosPerMicro = 1'000;

// A count of days, seconds and microseconds as nanoseconds, summed wide so
// that only the final value is checked: the whole seconds alone can fall
// below the range that the microseconds bring the value back into.
std::optional<int64_t> nanos_of(int64_t days, int64_t seconds, int64_t micros) {
  // For example, -9223372037 s alone is below the 64-bit minimum, but with 145225 microseconds
  // added the total is -9223372036854775000, which fits.
  const __int128 total = (static_cast<__int128>(days) * brumo::kSecondsPerDay + seconds) * brumo::kNanosPerSecond +
                         static_cast<__int128>(micros) * kNanosPerMicro;
  if (total < std::numeric_limits<int64_t>::min() || total > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return static_cast<int64_t>(total);
}

// Returns nullptr only for convenience; the callers here ignore it and return nullopt themselves.
PyObject* overflow(const char* what) {
  PyErr_Format(PyExc_OverflowError, "%s is out of range for a 64-bit nanosecond count", what);
  return nullptr;
}

// A UTC datetime from seconds since the epoch (any sign) and microseconds.
PyObject* utc_datetime(int64_t seconds, int64_t micros) {
  if (!datetime_api()) return nullptr;
  // Flooring keeps the second of the day in 0..86399 for instants before 1970: -1 s gives day -1
  // and second 86399, which is 1969-12-31 23:59:59.
  const int64_t days = floor_div(seconds, brumo::kSecondsPerDay);
  const int64_t second_of_day = floor_mod(seconds, brumo::kSecondsPerDay);
  const auto date = civil_from_days(days);
  // Python's datetime holds years 1 to 9999 only. Testing the wide value first also keeps the
  // narrowing casts below exact.
  if (date.year < 1 || date.year > 9999) {
    PyErr_Format(PyExc_ValueError, "year %lld is out of range", static_cast<long long>(date.year));
    return nullptr;
  }
  return PyDateTimeAPI->DateTime_FromDateAndTime(
      static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
      static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
      static_cast<int>(second_of_day % 60), static_cast<int>(micros), PyDateTime_TimeZone_UTC,
      PyDateTimeAPI->DateTimeType);
}

}  // namespace

// In all four checks the load comes first because the type macros read their type objects through
// the loaded pointer.
bool is_datetime(PyObject* obj) { return datetime_api() && PyDateTime_Check(obj); }
// Also true for a datetime, which is a subclass of date, so a caller that tells them apart must
// test is_datetime first, as from_py does.
bool is_date(PyObject* obj) { return datetime_api() && PyDate_Check(obj); }
bool is_time(PyObject* obj) { return datetime_api() && PyTime_Check(obj); }
bool is_timedelta(PyObject* obj) { return datetime_api() && PyDelta_Check(obj); }

// The object must already have passed is_datetime: the field macros cast without checking, and the
// UTC singleton is reached through the interface that check loaded.
std::optional<int64_t> utc_datetime_to_nanos(PyObject* obj) {
  PyObject* tz = PyObject_GetAttrString(obj, "tzinfo");
  if (tz == nullptr) return std::nullopt;
  if (tz == Py_None) {
    Py_DECREF(tz);
    PyErr_SetString(PyExc_TypeError, "expected a datetime with non-None tzinfo");
    return std::nullopt;
  }
  // Compared by equality, not identity, so timezone(timedelta(0)) passes too. A ZoneInfo named UTC
  // does not equal timezone.utc and is refused.
  const int is_utc = PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
  Py_DECREF(tz);
  if (is_utc < 0) return std::nullopt;
  if (is_utc == 0) {
    PyErr_SetString(PyExc_ValueError, "expected datetime.timezone.utc");
    return std::nullopt;
  }
  const auto days = days_from_civil(PyDateTime_GET_YEAR(obj), static_cast<unsigned>(PyDateTime_GET_MONTH(obj)),
                                    static_cast<unsigned>(PyDateTime_GET_DAY(obj)));
  const int64_t second_of_day = PyDateTime_DATE_GET_HOUR(obj) * 3600 + PyDateTime_DATE_GET_MINUTE(obj) * 60 +
                                PyDateTime_DATE_GET_SECOND(obj);
  // Instants beyond the 64-bit nanosecond range are refused rather than
  // replaced by the epoch, which would silently change the user's data.
  std::optional<int64_t> nanos =
      days ? nanos_of(*days, second_of_day, PyDateTime_DATE_GET_MICROSECOND(obj)) : std::nullopt;
  // An unrepresentable day count and a nanosecond sum that does not fit end in the same
  // OverflowError.
  if (!nanos) {
    overflow("datetime");
    return std::nullopt;
  }
  return nanos;
}

// Days since 1970-01-01, so 1970-01-02 gives 1. Python's last date, 9999-12-31, gives 2932896, so
// the cast to 32 bits in from_py loses nothing.
int64_t date_to_days(PyObject* obj) {
  return days_from_civil(PyDateTime_GET_YEAR(obj), static_cast<unsigned>(PyDateTime_GET_MONTH(obj)),
                         static_cast<unsigned>(PyDateTime_GET_DAY(obj)))
      .value_or(0);
}

// Reads the clock fields only and does not consult tzinfo. 01:02:03.000004 is 3723 s and 4
// microseconds, giving 3723000004000; a time of day is always far inside the 64-bit range.
int64_t time_to_nanos(PyObject* obj) {
  const int64_t seconds = (PyDateTime_TIME_GET_HOUR(obj) * 60 + PyDateTime_TIME_GET_MINUTE(obj)) * 60 +
                          PyDateTime_TIME_GET_SECOND(obj);
  return seconds * brumo::kNanosPerSecond + PyDateTime_TIME_GET_MICROSECOND(obj) * kNanosPerMicro;
}

// Python keeps the sign in the days alone: minus one microsecond is stored as -1 day, 86399 s and
// 999999 microseconds, which sum to -1000 ns.
std::optional<int64_t> timedelta_to_nanos(PyObject* obj) {
  const int64_t days = PyDateTime_DELTA_GET_DAYS(obj);
  const int64_t seconds = PyDateTime_DELTA_GET_SECONDS(obj);
  const int64_t micros = PyDateTime_DELTA_GET_MICROSECONDS(obj);
  auto nanos = nanos_of(days, seconds, micros);
  if (!nanos) {
    overflow("timedelta");
    return std::nullopt;
  }
  return nanos;
}

PyObject* days_to_date(int64_t days) {
  if (!datetime_api()) return nullptr;
  // Beyond the calendar's years the day count itself is reported; within
  // them the host refuses years it cannot hold.
  const auto date = civil_from_days(days);
  if (!brumo::in_calendar_range(date.year)) {
    PyErr_Format(exc_class(ExcKind::BrumoError), "date day offset %lld is out of range", static_cast<long long>(days));
    return nullptr;
  }
  if (date.year < 1 || date.year > 9999) {
    PyErr_Format(PyExc_ValueError, "year %lld is out of range", static_cast<long long>(date.year));
    return nullptr;
  }
  return PyDateTimeAPI->Date_FromDate(static_cast<int>(date.year), static_cast<int>(date.month),
                                      static_cast<int>(date.day), PyDateTimeAPI->DateType);
}

// Whole days drop out through the modulo, and digits below a microsecond are cut off:
// 3723000004000 gives 01:02:03.000004.
PyObject* nanos_to_utc_time(int64_t nanos) {
  if (!datetime_api()) return nullptr;
  // Truncating division with the remainder's sign: negative times give
  // negative fields, which the host refuses.
  const int64_t hour = (nanos / 3'600'000'000'000) % 24;
  const int64_t minute = (nanos / 60'000'000'000) % 60;
  const int64_t second = (nanos / brumo::kNanosPerSecond) % 60;
  const int64_t micro = (nanos % brumo::kNanosPerSecond) / kNanosPerMicro;
  return PyDateTimeAPI->Time_FromTime(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                                      static_cast<int>(micro), PyDateTime_TimeZone_UTC, PyDateTimeAPI->TimeType);
}

PyObject* nanos_to_utc_datetime(int64_t nanos) {
  // Exact integer arithmetic, floored to whole microseconds.
  const int64_t micros = floor_div(nanos, kNanosPerMicro);
  // Both steps floor, so the microseconds stay in 0..999999: -1 ns becomes -1 microsecond, then
  // second -1 with 999999 microseconds.
  return utc_datetime(floor_div(micros, kMicrosPerSecond), floor_mod(micros, kMicrosPerSecond));
}

PyObject* millis_to_utc_datetime(int64_t millis) {
  // -1 ms gives second -1 and remainder 999, passed on as 999000 microseconds.
  return utc_datetime(floor_div(millis, 1000), floor_mod(millis, 1000) * 1000);
}

// Truncates toward zero, unlike the datetime conversion: -1500 ns becomes -1 microsecond, not -2.
PyObject* nanos_to_timedelta(int64_t nanos) {
  if (!datetime_api()) return nullptr;
  // Magnitude in unsigned arithmetic so the most negative count is safe.
  const uint64_t m = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  // At most 106751 days for a 64-bit count, so the cast to int below is exact.
  const auto days = static_cast<int64_t>(m / 86'400'000'000'000ULL);
  const auto seconds = static_cast<int64_t>((m / 1'000'000'000ULL) % 86'400ULL);
  const auto micros = static_cast<int64_t>((m % 1'000'000'000ULL) / 1'000ULL);
  const int sign = nanos < 0 ? -1 : 1;
  // The argument 1 asks Python to normalise the fields. Without it the negative seconds and
  // microseconds would be stored as they are, outside the ranges a timedelta keeps.
  return PyDateTimeAPI->Delta_FromDelta(static_cast<int>(sign * days), static_cast<int>(sign * seconds),
                                        static_cast<int>(sign * micros), 1, PyDateTimeAPI->DeltaType);
}

}  // namespace corehost_py
