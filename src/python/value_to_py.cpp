// Engine values into Python objects.
#include <algorithm>
#include <vector>

#include "base/value_depth.h"
#include "frame/column/arrow_status.h"
#include "frame/column/outbound_columns.h"
#include "python/arrow_exchange.h"
#include "python/gathered_columns.h"
#include "python/py_datetime.h"
#include "python/py_once_cell.h"
#include "python/py_ref.h"
#include "python/value_conversion.h"

namespace corehost_py {

namespace {

using brumo::Kind;
using brumo::OmbraObj;

// Private to this source file; py_to_value.cpp fills a cell of its own.
PyOnceCell polars_cell;

// `depth` counts the lists and dicts around the value.
PyObject* to_py(const OmbraObj& value, size_t depth);

// Borrowed reference, not to be released by callers. A failed import leaves its error set, so
// callers just return nullptr.
PyObject* polars_module() {
  return polars_cell.get_or_init([]() -> PyObject* { return PyImport_ImportModule("polars"); });
}

// Never fails on malformed text: invalid bytes become replacement characters, so the resulting str
// may differ from the engine's bytes.
PyObject* text_to_str(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* series_to_py(const brumo::frame::Series& series) {
  PyObject* polars = polars_module();
  if (polars == nullptr) return nullptr;
  // A column that polars already holds skips the export. The look-up answers with one entry per
  // column asked for, empty where nothing is known.
  if (PyRef known = std::move(known_polars_columns({series.data()}).front())) {
    PyRef name(text_to_str(series.name()));
    if (!name) return nullptr;
    // The engine's name for the series may differ from the one the polars object carries, so it is
    // set again. It goes in as a ready str because a C string would end at an embedded zero byte.
    return PyObject_CallMethod(known.get(), "alias", "O", name.get());
  }
  auto column = brumo::frame::column_for_export(series.data(), series.name());
  if (!column.ok()) return to_py_err(column.error()).raise();
  PyRef exporter(export_column_stream(std::move(*column), true));
  if (!exporter) return nullptr;
  // The stream carries no column name; polars' alias renames without copying.
  PyRef unnamed(PyObject_CallMethod(polars, "Series", "O", exporter.get()));
  if (!unnamed) return nullptr;
  PyRef name(text_to_str(series.name()));
  if (!name) return nullptr;
  return PyObject_CallMethod(unnamed.get(), "alias", "O", name.get());
}

// A frame some of whose columns polars holds already (gathered_columns.h):
// those handed back as polars has them, the rest through the stream.
PyObject* frame_with_origins(const brumo::frame::DataFrame& frame, std::vector<PyRef>& origins) {
  // Needs no null test: frame_to_py, the only caller, has already filled the cell, and a filled
  // cell keeps its object.
  PyObject* polars = polars_module();
  const auto& table = frame.table();
  // Positions without an origin, in ascending order. With origins at 0 and 2 of four columns this
  // holds 1 and 3.
  std::vector<int> others;
  for (int i = 0; i < table->num_columns(); ++i)
    if (!origins[static_cast<size_t>(i)]) others.push_back(i);
  PyRef made;
  // When each column has an origin, `made` stays empty and the loop below does not read it.
  if (!others.empty()) {
    auto rest = table->SelectColumns(others);
    if (!rest.ok()) return to_py_err(brumo::frame::from_arrow(rest.status())).raise();
    auto ready = brumo::frame::table_for_export(*rest);
    if (!ready.ok()) return to_py_err(ready.error()).raise();
    PyRef exporter(export_table_stream(std::move(*ready), true));
    if (!exporter) return nullptr;
    PyRef rest_frame(PyObject_CallMethod(polars, "DataFrame", "O", exporter.get()));
    if (!rest_frame) return nullptr;
    made = PyRef(PyObject_CallMethod(rest_frame.get(), "get_columns", nullptr));
    if (!made) return nullptr;
  }
  PyRef columns(PyList_New(table->num_columns()));
  if (!columns) return nullptr;
  // Counts through `made`, which holds only the exported columns in the order of `others`. In the
  // example, column 1 takes item 0 and column 3 takes item 1, so the frame keeps its column order.
  size_t next = 0;
  for (int i = 0; i < table->num_columns(); ++i) {
    PyObject* column = nullptr;
    if (origins[static_cast<size_t>(i)]) {
      PyRef name(text_to_str(table->field(i)->name()));
      if (!name) return nullptr;
      column = PyObject_CallMethod(origins[static_cast<size_t>(i)].get(), "alias", "O", name.get());
    } else {
      column = PySequence_GetItem(made.get(), static_cast<Py_ssize_t>(next++));
    }
    if (column == nullptr) return nullptr;
    // The list takes over the reference, so `column` is not released here. On an early return the
    // list is freed with its remaining slots still null, which Python allows.
    PyList_SET_ITEM(columns.get(), i, column);
  }
  return PyObject_CallMethod(polars, "DataFrame", "O", columns.get());
}

PyObject* frame_to_py(const brumo::frame::DataFrame& frame) {
  PyObject* polars = polars_module();
  if (polars == nullptr) return nullptr;
  std::vector<PyRef> origins = known_polars_columns(frame.table()->columns());
  // With no known column the whole table goes through one stream, without being taken apart and
  // reassembled.
  const bool any = std::any_of(origins.begin(), origins.end(), [](const PyRef& o) { return static_cast<bool>(o); });
  if (any) return frame_with_origins(frame, origins);
  auto table = brumo::frame::table_for_export(frame.table());
  if (!table.ok()) return to_py_err(table.error()).raise();
  PyRef exporter(export_table_stream(std::move(*table), true));
  if (!exporter) return nullptr;
  return PyObject_CallMethod(polars, "DataFrame", "O", exporter.get());
}

// A lazy frame reaches Python as a polars LazyFrame over the table its plan
// gives: the plan runs here, and polars receives the result as a frame.
PyObject* lazy_to_py(const brumo::frame::LazyFrame& plan) {
  auto collected = plan.collect();
  // Errors in the plan surface at this point, during conversion, and not when Python later
  // collects the LazyFrame.
  if (!collected.ok()) return to_py_err(collected.error()).raise();
  PyRef frame(frame_to_py(*collected));
  if (!frame) return nullptr;
  return PyObject_CallMethod(frame.get(), "lazy", nullptr);
}

PyObject* list_to_py(const brumo::MixedList& items, size_t depth) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_py(items[i], depth + 1);
    if (item == nullptr) return nullptr;
    // Steals the reference to `item`. Should a later item fail, the PyRef frees the partly filled
    // list along with the items already placed.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* dict_to_py(const brumo::Dict& dict, size_t depth) {
  PyRef out(PyDict_New());
  if (!out) return nullptr;
  for (const auto& [key, value] : dict) {
    PyRef py_key(text_to_str(key));
    if (!py_key) return nullptr;
    PyRef py_value(to_py(value, depth + 1));
    if (!py_value) return nullptr;
    // Unlike PyList_SET_ITEM, this takes its own references, so the two PyRefs still release
    // theirs.
    if (PyDict_SetItem(out.get(), py_key.get(), py_value.get()) < 0) return nullptr;
  }
  return out.release();
}

PyObject* to_py(const OmbraObj& value, size_t depth) {
  // The outermost value has depth 0 and each list or dict adds one. A value exactly at the limit
  // still converts; one level deeper raises.
  if (depth > brumo::kMaxValueDepth) return to_py_err(brumo::nested_too_deeply()).raise();
  // Unwraps Return values nested to whatever level by following pointers into `value`, so nothing
  // is copied and the wrappers do not count towards the depth.
  const OmbraObj* current = &value;
  while (current->is(Kind::Return)) current = current->get<Kind::Return>().get();
  const OmbraObj& v = *current;
  switch (v.kind()) {
    case Kind::Boolean: return PyBool_FromLong(v.get<Kind::Boolean>());
    // The integer widths all become Python int, so the width is lost: a U8 sent back through
    // from_py returns as I64.
    case Kind::U8: return PyLong_FromLong(v.get<Kind::U8>());
    case Kind::I16: return PyLong_FromLong(v.get<Kind::I16>());
    case Kind::I32: return PyLong_FromLong(v.get<Kind::I32>());
    case Kind::I64: return PyLong_FromLongLong(v.get<Kind::I64>());
    case Kind::F32: return PyFloat_FromDouble(static_cast<double>(v.get<Kind::F32>()));
    case Kind::F64: return PyFloat_FromDouble(v.get<Kind::F64>());
    // Strings become bytes and symbols become str, mirroring from_py, so text keeps its kind on a
    // round trip.
    case Kind::String: {
      const auto& text = v.get<Kind::String>();
      return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    case Kind::Symbol: return text_to_str(v.get<Kind::Symbol>());
    case Kind::Null: Py_RETURN_NONE;
    case Kind::Date: return days_to_date(v.get<Kind::Date>());
    case Kind::Time: return nanos_to_utc_time(v.get<Kind::Time>());
    case Kind::Datetime: return millis_to_utc_datetime(v.get<Kind::Datetime>());
    case Kind::Timestamp: return nanos_to_utc_datetime(v.get<Kind::Timestamp>());
    case Kind::Duration: return nanos_to_timedelta(v.get<Kind::Duration>());
    case Kind::Series: return series_to_py(v.get<Kind::Series>());
    case Kind::DataFrame: return frame_to_py(v.get<Kind::DataFrame>());
    case Kind::LazyFrame: return lazy_to_py(v.get<Kind::LazyFrame>());
    case Kind::MixedList: return list_to_py(v.get<Kind::MixedList>(), depth);
    case Kind::Dict: return dict_to_py(v.get<Kind::Dict>(), depth);
    // An error value raises instead of becoming an object, so a single one inside a list or dict
    // makes the whole conversion fail.
    case Kind::Err: return PendingError{ExcKind::BrumoError, v.get<Kind::Err>()}.raise();
    // These kinds reach Python only as their printed text. Return is listed with them, but the
    // loop above has already unwrapped it.
    case Kind::Expr:
    case Kind::Matrix:
    case Kind::Fn:
    case Kind::DelayedArg:
    case Kind::ParDataFrame:
    case Kind::Return: return text_to_str(v.fmt());
  }
  // Reached only by a kind that has no case above.
  return text_to_str(v.fmt());
}

}  // namespace

PyObject* ombra_to_py(const OmbraObj& value) { return to_py(value, 0); }

}  // namespace corehost_py
