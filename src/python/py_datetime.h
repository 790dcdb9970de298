// The host's datetime types, reached through its C interface. All use of the
// interface lives in py_datetime.cpp, which imports it once.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>

namespace corehost_py {

// nullptr-safe checks; false when the datetime interface cannot be loaded.
bool is_datetime(PyObject* obj);
bool is_date(PyObject* obj);
bool is_time(PyObject* obj);
bool is_timedelta(PyObject* obj);

// Python -> engine units. nullopt with the error set on failure.
std::optional<int64_t> utc_datetime_to_nanos(PyObject* obj);  // aware in UTC only
int64_t date_to_days(PyObject* obj);
int64_t time_to_nanos(PyObject* obj);
std::optional<int64_t> timedelta_to_nanos(PyObject* obj);

// Engine units -> Python. New reference, or nullptr with the error set.
PyObject* days_to_date(int64_t days);
PyObject* nanos_to_utc_time(int64_t nanos);
PyObject* nanos_to_utc_datetime(int64_t nanos);  // floor to whole microseconds
PyObject* millis_to_utc_datetime(int64_t millis);
PyObject* nanos_to_timedelta(int64_t nanos);

}  // namespace corehost_py
