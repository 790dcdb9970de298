// The text primitives below the value printer and the literal readers:
// float texts, calendar texts and the number and temporal readers.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <arrow/array.h>

#include "base/float_text.h"
#include "base/number_text.h"
#include "base/temporal_text.h"
#include "frame/display/cells.h"
#include "frame/display/dtype_display.h"
#include "testkit/testkit.h"
#include "value/literal_vectors.h"

namespace corehost_testkit {
namespace {

// Gives Python direct access to the text readers and formatters: each function parses its
// arguments, picks a routine by kind or width and converts the outcome. Readers of single values
// return None for text they refuse, while an unknown kind raises ValueError. optional_int and
// text_result carry the results back. read_vector goes through two stages, reading the text into
// an Arrow array and then showing that array's type and cells with the table display's formatters.
PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// An empty optional becomes None. Otherwise the size and signedness of T pick the conversion at
// compile time, so a u64 above the int64 range stays positive.
template <typename T>
PyObject* optional_int(const std::optional<T>& value) {
  if (!value) Py_RETURN_NONE;
  if constexpr (sizeof(T) > 8) {
    // Through text: the C API has no direct 128-bit conversion.
    const T v = *value;
    const bool negative = v < 0;
    // The magnitude is found by unsigned subtraction because negating the smallest 128-bit value
    // would overflow. For v = -2^127 the cast gives 2^127, and 0 - 2^127 modulo 2^128 is 2^127
    // again, the right magnitude.
    unsigned __int128 m = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // The body runs once even for zero, which yields "0" rather than no digits. Digits come lowest
    // first and go in at the front: for -120 they arrive as 0, 2, 1 and build "120" before the
    // sign is added.
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    if (negative) digits.insert(digits.begin(), '-');
    return PyLong_FromString(digits.c_str(), nullptr, 10);
  } else if constexpr (std::numeric_limits<T>::is_signed) {
    return PyLong_FromLongLong(*value);
  } else {
    return PyLong_FromUnsignedLongLong(*value);
  }
}

// float_text(value, width) -> the printer's float text at width 32 or 64.
PyObject* float_text(PyObject*, PyObject* args) {
  double value;
  int width;
  if (!PyArg_ParseTuple(args, "di", &value, &width)) return nullptr;
  // Only 32 selects the float path; other widths are treated as 64.
  if (width != 32) return text_result(brumo::format_f64(value));
  // A double beyond the float range has no float to round to: it becomes
  // the infinity of its sign rather than an undefined conversion.
  const float narrowed = std::fabs(value) > std::numeric_limits<float>::max() && std::isfinite(value)
                             ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(value) ? -1 : 1))
                             : static_cast<float>(value);
  return text_result(brumo::format_f32(narrowed));
}

// read_decimal(kind, text) -> int or None; kind one of i8 u8 i16 u16 i32 u32 i64 u64 i128.
PyObject* read_decimal(PyObject*, PyObject* args) {
  const char* kind;
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ss#", &kind, &data, &size)) return nullptr;
  // The view borrows the buffer of the Python string, which args keeps alive during the call. Its
  // length comes from s#, so a NUL inside the text reaches the reader.
  const std::string_view text(data, static_cast<size_t>(size));
  const std::string_view k(kind);
  if (k == "i8") return optional_int(brumo::read_decimal_int<int8_t>(text));
  if (k == "u8") return optional_int(brumo::read_decimal_int<uint8_t>(text));
  if (k == "i16") return optional_int(brumo::read_decimal_int<int16_t>(text));
  if (k == "u16") return optional_int(brumo::read_decimal_int<uint16_t>(text));
  if (k == "i32") return optional_int(brumo::read_decimal_int<int32_t>(text));
  if (k == "u32") return optional_int(brumo::read_decimal_int<uint32_t>(text));
  if (k == "i64") return optional_int(brumo::read_decimal_int<int64_t>(text));
  if (k == "u64") return optional_int(brumo::read_decimal_int<uint64_t>(text));
  if (k == "i128") return optional_int(brumo::read_decimal_int<__int128>(text));
  PyErr_SetString(PyExc_ValueError, "unknown integer kind");
  return nullptr;
}

// read_float(text, width) -> float or None.
PyObject* read_float(PyObject*, PyObject* args) {
  const char* data;
  Py_ssize_t size;
  int width;
  if (!PyArg_ParseTuple(args, "s#i", &data, &size, &width)) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  std::optional<double> value;
  if (width == 32) {
    // Widening a float to double is exact, so Python sees the rounding of the 32-bit value: the
    // float nearest to 0.1 comes back as 0.10000000149011612.
    if (auto f = brumo::read_f32_text(text)) value = static_cast<double>(*f);
  } else {
    value = brumo::read_f64_text(text);
  }
  if (!value) Py_RETURN_NONE;
  return PyFloat_FromDouble(*value);
}

// temporal_text(kind, payload) -> str; kind date, time, datetime, timestamp, duration.
PyObject* temporal_text(PyObject*, PyObject* args) {
  const char* kind;
  long long payload;
  if (!PyArg_ParseTuple(args, "sL", &kind, &payload)) return nullptr;
  const std::string_view k(kind);
  if (k == "date") {
    // Checked before the cast below, which would otherwise wrap: 2147483648 would turn into
    // -2147483648. The other kinds take the full 64-bit payload.
    if (payload < INT32_MIN || payload > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "a date is 32 bits");
      return nullptr;
    }
    return text_result(brumo::format_date(static_cast<int32_t>(payload)));
  }
  if (k == "time") return text_result(brumo::format_time(payload));
  if (k == "datetime") return text_result(brumo::format_datetime(payload));
  if (k == "timestamp") return text_result(brumo::format_timestamp(payload));
  if (k == "duration") return text_result(brumo::format_duration(payload));
  PyErr_SetString(PyExc_ValueError, "unknown temporal kind");
  return nullptr;
}

// read_temporal(kind, text) -> int or None; kind time, duration, datetime
// (milliseconds) or timestamp (nanoseconds).
PyObject* read_temporal(PyObject*, PyObject* args) {
  const char* kind;
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ss#", &kind, &data, &size)) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  const std::string_view k(kind);
  if (k == "time") return optional_int(brumo::read_time_text(text));
  if (k == "duration") return optional_int(brumo::read_duration_text(text));
  if (k == "datetime" || k == "timestamp") {
    // The kind decides both the letter given to the reader and the unit of the result below, so
    // the two choices must stay in step.
    const auto instant = brumo::read_instant_text(text, k == "datetime" ? 'T' : 'D');
    if (!instant) Py_RETURN_NONE;
    // The conversion yields an optional of its own, so an instant that was read can still end as
    // None.
    return optional_int(k == "datetime" ? brumo::instant_millis(*instant) : brumo::instant_nanos(*instant));
  }
  PyErr_SetString(PyExc_ValueError, "unknown temporal kind");
  return nullptr;
}

// read_vector(kind, text) -> (element type, [cell texts]); kind f32, f64 or
// an integer kind.
PyObject* read_vector(PyObject*, PyObject* args) {
  const char* kind;
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ss#", &kind, &data, &size)) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  const std::string_view k(kind);
  using brumo::IntVectorType;
  // Built once, on the first call. Each name appears once, so the loop below assigns the array at
  // most once.
  static const std::pair<std::string_view, IntVectorType> kKinds[] = {
      {"i8", IntVectorType::I8},   {"u8", IntVectorType::U8},   {"i16", IntVectorType::I16},
      {"u16", IntVectorType::U16}, {"i32", IntVectorType::I32}, {"u32", IntVectorType::U32},
      {"i64", IntVectorType::I64}, {"u64", IntVectorType::U64}, {"i128", IntVectorType::I128}};
  std::shared_ptr<arrow::Array> array;
  if (k == "f32") array = brumo::read_f32_vector(text);
  if (k == "f64") array = brumo::read_f64_vector(text);
  for (const auto& [name, type] : kKinds) {
    if (k == name) array = brumo::read_int_vector(text, type);
  }
  // Null when no name matched, and also if the chosen reader gave no array.
  if (!array) {
    PyErr_SetString(PyExc_ValueError, "unknown vector kind");
    return nullptr;
  }
  PyObject* items = PyList_New(array->length());
  if (items == nullptr) return nullptr;
  for (int64_t i = 0; i < array->length(); ++i) {
    // PyList_SET_ITEM takes over the reference of the new str, so nothing is released here. The
    // slots start out null and each index is filled exactly once.
    PyList_SET_ITEM(items, i, text_result(brumo::frame::cell_text(*array, i, brumo::frame::CellStyle{})));
  }
  // N hands both references to the tuple; with O they would leak.
  return Py_BuildValue("(NN)", text_result(brumo::frame::dtype_display(*array->type())), items);
}

}  // namespace

TESTKIT_FUNCTION(read_vector, read_vector, METH_VARARGS, "read_vector(kind, text) -> (dtype, [cells])");
TESTKIT_FUNCTION(temporal_text, temporal_text, METH_VARARGS, "temporal_text(kind, payload) -> str");
TESTKIT_FUNCTION(read_temporal, read_temporal, METH_VARARGS, "read_temporal(kind, text) -> int | None");
TESTKIT_FUNCTION(float_text, float_text, METH_VARARGS, "float_text(value, width) -> str");
TESTKIT_FUNCTION(read_decimal, read_decimal, METH_VARARGS, "read_decimal(kind, text) -> int | None");
TESTKIT_FUNCTION(read_float, read_float, METH_VARARGS, "read_float(text, width) -> float | None");

}  // namespace corehost_testkit
