// Python objects into engine values, by a fixed order of type tests.
#include "base/value_depth.h"
#include "frame/column/outbound_columns.h"
#include "frame/symbols/exported_texts.h"
#include "frame/symbols/symbols.h"
#include "python/arrow_exchange.h"
#include "python/column_origins.h"
#include "python/py_datetime.h"
#include "python/py_once_cell.h"
#include "python/py_ref.h"
#include "python/value_conversion.h"

namespace corehost_py {

namespace {

using brumo::OmbraObj;

// `depth` counts the lists and dicts around obj; a self-containing list
// stops at the limit too.
std::optional<OmbraObj> from_py(PyObject* obj, size_t depth);

// Whether `obj` has the attribute: 1 yes, 0 no, -1 error (anything but
// AttributeError from the lookup).
int has_attribute(PyObject* obj, const char* name) {
  PyObject* value = PyObject_GetAttrString(obj, name);
  if (value != nullptr) {
    Py_DECREF(value);
    return 1;
  }
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return 0;
  }
  return -1;
}

PyOnceCell polars_cell;

// Whether `obj` is an instance of polars' class `kind` (not merely an
// object that looks like one): polars' texts are valid UTF-8 by its own
// rules, so those of its columns need no check on their way back out.
bool is_polars(PyObject* obj, const char* kind) {
  PyObject* polars = polars_cell.get_or_init([]() -> PyObject* { return PyImport_ImportModule("polars"); });
  if (polars == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyRef type(PyObject_GetAttrString(polars, kind));
  const int is = type ? PyObject_IsInstance(obj, type.get()) : -1;
  if (is < 0) PyErr_Clear();
  return is == 1;
}

// Categorical columns put on the engine's shared symbol set as they come
// in (polars hands over dictionaries of its own, often of text views), so
// that every symbol kernel can take them; other columns are kept as they
// are, without a copy. Text views from polars are marked valid.
std::optional<std::shared_ptr<arrow::ChunkedArray>> on_shared_symbols(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                      bool from_polars) {
  if (from_polars) return on_shared_symbols(brumo::frame::with_checked_views(column), false);
  auto depth = brumo::frame::check_type_depth(*column->type());
  if (!depth.ok()) {
    to_py_err(depth.error()).raise();
    return std::nullopt;
  }
  auto shared = brumo::frame::unify_symbols(column);
  if (!shared.ok()) {
    to_py_err(shared.error()).raise();
    return std::nullopt;
  }
  return *shared;
}

std::optional<OmbraObj> series_from_py(PyObject* obj) {
  PyRef name_obj(PyObject_GetAttrString(obj, "name"));
  if (!name_obj) return std::nullopt;
  std::string name;
  if (PyUnicode_Check(name_obj.get())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name_obj.get(), &size);
    if (text == nullptr) return std::nullopt;
    name.assign(text, static_cast<size_t>(size));
  }
  auto column = import_column_stream(obj);
  if (!column) return std::nullopt;
  auto shared = on_shared_symbols(column, is_polars(obj, "Series"));
  if (!shared) return std::nullopt;
  remember_origin(obj, *shared);
  return OmbraObj::series(brumo::frame::Series(std::move(name), std::move(*shared)));
}

std::optional<OmbraObj> frame_from_py(PyObject* obj) {
  auto table = import_table_stream(obj);
  if (!table) return std::nullopt;
  auto distinct = brumo::frame::DataFrame::check_distinct_names(table->ColumnNames());
  if (!distinct.ok()) {
    to_py_err(brumo::BrumoErr::EvalErr(distinct.error().message())).raise();
    return std::nullopt;
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool recoded = false;
  const bool from_polars = is_polars(obj, "DataFrame");
  for (const auto& column : table->columns()) {
    auto shared = on_shared_symbols(column, from_polars);
    if (!shared) return std::nullopt;
    recoded = recoded || *shared != column;
    columns.push_back(std::move(*shared));
  }
  if (recoded) {
    arrow::FieldVector fields;
    for (int i = 0; i < table->num_columns(); ++i)
      fields.push_back(table->field(i)->WithType(columns[static_cast<size_t>(i)]->type()));
    table = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), table->num_rows());
  }
  remember_origins(obj, table);
  return OmbraObj::data_frame(brumo::frame::DataFrame(std::move(table)));
}

std::optional<OmbraObj> sequence_from_py(PyObject* seq, bool is_list, size_t depth) {
  // Walk by position up to the length at the start; a list that shrinks
  // meanwhile ends the walk early.
  const Py_ssize_t n = is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
  brumo::MixedList items;
  items.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (is_list && i >= PyList_GET_SIZE(seq)) break;
    PyRef item = PyRef::borrow(is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i));
    auto value = from_py(item.get(), depth + 1);
    if (!value) return std::nullopt;
    items.push_back(std::move(*value));
  }
  return OmbraObj::list(std::move(items));
}

std::optional<OmbraObj> dict_from_py(PyObject* dict, size_t depth) {
  brumo::Dict out;
  out.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      PyRef type_repr(PyObject_Repr(reinterpret_cast<PyObject*>(Py_TYPE(key))));
      if (!type_repr) return std::nullopt;
      PyErr_Format(exc_class(ExcKind::BrumoError), "Requires str as key, got %U", type_repr.get());
      return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return std::nullopt;
    PyRef held = PyRef::borrow(value);  // the dict may change under a value's conversion
    auto converted = from_py(held.get(), depth + 1);
    if (!converted) return std::nullopt;
    out.insert(std::string(text, static_cast<size_t>(size)), std::move(*converted));
  }
  return OmbraObj::dict(std::move(out));
}

std::optional<OmbraObj> from_py(PyObject* obj, size_t depth) {
  if (depth > brumo::kMaxValueDepth) {
    to_py_err(brumo::nested_too_deeply()).raise();
    return std::nullopt;
  }
  if (Py_IS_TYPE(obj, &PyBool_Type)) return OmbraObj::boolean(obj == Py_True);
  if (PyLong_Check(obj)) {
    long long n = PyLong_AsLongLong(obj);
    if (n == -1 && PyErr_Occurred()) return std::nullopt;
    return OmbraObj::i64(n);
  }
  if (PyFloat_Check(obj)) return OmbraObj::f64(PyFloat_AS_DOUBLE(obj));
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) return std::nullopt;
    return OmbraObj::symbol(std::string(text, static_cast<size_t>(size)));
  }
  if (PyBytes_Check(obj)) {
    // Must be valid UTF-8: decoding raises the host's UnicodeDecodeError.
    PyRef decoded(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj), "strict"));
    if (!decoded) return std::nullopt;
    return OmbraObj::string(std::string(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj))));
  }
  int has = has_attribute(obj, "_s");
  if (has < 0) return std::nullopt;
  if (has == 1) return series_from_py(obj);
  has = has_attribute(obj, "_df");
  if (has < 0) return std::nullopt;
  if (has == 1) return frame_from_py(obj);
  if (obj == Py_None) return OmbraObj::null();
  if (is_datetime(obj)) {
    auto nanos = utc_datetime_to_nanos(obj);
    if (!nanos) return std::nullopt;
    return OmbraObj::timestamp(*nanos);
  }
  if (is_date(obj)) return OmbraObj::date(static_cast<int32_t>(date_to_days(obj)));
  if (is_time(obj)) return OmbraObj::time(time_to_nanos(obj));
  if (is_timedelta(obj)) {
    auto nanos = timedelta_to_nanos(obj);
    if (!nanos) return std::nullopt;
    return OmbraObj::duration(*nanos);
  }
  if (PyDict_Check(obj)) return dict_from_py(obj, depth);
  if (PyList_Check(obj)) return sequence_from_py(obj, true, depth);
  if (PyTuple_Check(obj)) return sequence_from_py(obj, false, depth);
  PyErr_Format(exc_class(ExcKind::BrumoError), "Unsupported Python type for brumo conversion: %s",
               _PyType_Name(Py_TYPE(obj)));
  return std::nullopt;
}

}  // namespace

std::optional<OmbraObj> ombra_from_py_bound(PyObject* obj) { return from_py(obj, 0); }

}  // namespace corehost_py
