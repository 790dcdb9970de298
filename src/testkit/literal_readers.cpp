// The literal readers over values: temporal literals with their error
// texts, vector literals and the integer-or-null readers.
#include <string>
#include <string_view>
#include <utility>

#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/literal_readers.h"

namespace corehost_testkit {
namespace {

using brumo::IntVectorType;
using brumo::OmbraObj;

// Turns literal text into a Python description of its value through whichever parser the caller
// names. read_literal compares that name with the known readers one by one, and the first match
// parses the text. The temporal parsers return a Result, which value_result splits into a value
// description or an error tuple; the vector and integer-or-null parsers hand over a value
// directly, so they have no error branch here. A name that matches nothing raises ValueError.
PyObject* value_result(const brumo::Result<OmbraObj>& value) {
  return value.ok() ? value_to_desc(*value) : err_to_py(value.error());
}

// read_literal(reader, text) -> value desc or ("err!", variant, message).
// Readers: time, datetime, timestamp, duration, f32s, f64s, <int>s (i8s ..
// u64s, i128s), u8?, i16?, i32?, i64?.
PyObject* read_literal(PyObject*, PyObject* args) {
  const char* reader;
  const char* data;
  Py_ssize_t size;
  // "s#" passes the text with its length, so a NUL byte inside it reaches the parser. Both
  // pointers borrow from the Python arguments, and the views made from them hold only during this
  // call.
  if (!PyArg_ParseTuple(args, "ss#", &reader, &data, &size)) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  const std::string_view r(reader);
  if (r == "time") return value_result(brumo::parse_time_literal(text));
  if (r == "datetime") return value_result(brumo::parse_datetime_literal(text));
  if (r == "timestamp") return value_result(brumo::parse_timestamp_literal(text));
  if (r == "duration") return value_result(brumo::parse_duration_literal(text));
  if (r == "f32s") return value_to_desc(brumo::parse_f32_vector(text));
  if (r == "f64s") return value_to_desc(brumo::parse_f64_vector(text));
  if (r == "u8?") return value_to_desc(brumo::parse_u8_or_null(text));
  if (r == "i16?") return value_to_desc(brumo::parse_i16_or_null(text));
  if (r == "i32?") return value_to_desc(brumo::parse_i32_or_null(text));
  if (r == "i64?") return value_to_desc(brumo::parse_i64_or_null(text));
  // The integer vectors share one parser and differ only in the element type: "i16s" stops at the
  // third row and calls vector_literal_items with I16.
  static const std::pair<std::string_view, IntVectorType> kVectors[] = {
      {"i8s", IntVectorType::I8},   {"u8s", IntVectorType::U8},   {"i16s", IntVectorType::I16},
      {"u16s", IntVectorType::U16}, {"i32s", IntVectorType::I32}, {"u32s", IntVectorType::U32},
      {"i64s", IntVectorType::I64}, {"u64s", IntVectorType::U64}, {"i128s", IntVectorType::I128}};
  for (const auto& [name, type] : kVectors) {
    if (r == name) return value_to_desc(brumo::vector_literal_items(text, type));
  }
  PyErr_SetString(PyExc_ValueError, "unknown literal reader");
  return nullptr;
}

}  // namespace

TESTKIT_FUNCTION(read_literal, read_literal, METH_VARARGS, "read_literal(reader, text) -> value desc or error");

}  // namespace corehost_testkit
