/*
 * Translates between Python objects and engine values in both directions. On the way in,
 * value_from_desc picks a route by Python type: lists and dicts are walked item by item, tuples
 * are read as tagged values, and the rest goes to the binding's own conversion; nested items come
 * back through the same function. Arrow-backed payloads pass through the capsule importers. On the
 * way out, value_to_desc builds tuples and recurses into lists and series cells. Failures on the
 * way in travel as an empty result beside a pending Python exception, while engine errors can also
 * be returned as data through err_to_py.
 */
#include "testkit/value_desc.h"

#include <arrow/api.h>
#include <arrow/c/bridge.h>

#include "builtins/built_in_table.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"
#include "python/value_conversion.h"
#include "value/func.h"

namespace corehost_testkit {

using brumo::Kind;
using brumo::OmbraObj;

namespace {

// Yields a new reference that the caller must release, or null with the exception of the failed
// call still set.
PyObject* call_capsule_method(PyObject* obj, const char* method) {
  PyObject* capsule = PyObject_CallMethod(obj, method, nullptr);
  return capsule;
}

}  // namespace

// A null result means a Python exception is set, whether the method call, the capsule name check
// or the Arrow import failed.
std::shared_ptr<arrow::ChunkedArray> import_chunked(PyObject* obj) {
  PyObject* capsule = call_capsule_method(obj, "__arrow_c_stream__");
  if (!capsule) return nullptr;
  // PyCapsule_GetPointer compares the capsule's name with this one and raises ValueError on a
  // mismatch, so the null branch below needs no message of its own.
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  std::shared_ptr<arrow::ChunkedArray> out;
  if (stream) {
    // The import moves the stream out of the struct and marks the struct released, so dropping the
    // capsule afterwards does not release the stream a second time.
    auto imported = arrow::ImportChunkedArray(stream);
    if (imported.ok()) out = *imported;
    else PyErr_SetString(PyExc_ValueError, imported.status().ToString().c_str());
  }
  // The capsule owns the struct behind `stream`, so it is let go only after the import has
  // finished with that pointer.
  Py_DECREF(capsule);
  return out;
}

std::shared_ptr<arrow::Table> import_table(PyObject* obj) {
  PyObject* capsule = call_capsule_method(obj, "__arrow_c_stream__");
  if (!capsule) return nullptr;
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  std::shared_ptr<arrow::Table> out;
  if (stream) {
    // The stream is opened as a reader first and then drained into one table; either step can
    // fail, and each turns its own Arrow status into a ValueError.
    auto reader = arrow::ImportRecordBatchReader(stream);
    if (reader.ok()) {
      auto table = (*reader)->ToTable();
      if (table.ok()) out = *table;
      else PyErr_SetString(PyExc_ValueError, table.status().ToString().c_str());
    } else {
      PyErr_SetString(PyExc_ValueError, reader.status().ToString().c_str());
    }
  }
  Py_DECREF(capsule);
  return out;
}

// Same pattern as the stream importers, but over a schema capsule: only the type crosses, without
// data.
std::shared_ptr<arrow::DataType> import_type(PyObject* obj) {
  PyObject* capsule = call_capsule_method(obj, "__arrow_c_schema__");
  if (!capsule) return nullptr;
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  std::shared_ptr<arrow::DataType> out;
  if (schema) {
    auto imported = arrow::ImportType(schema);
    if (imported.ok()) out = *imported;
    else PyErr_SetString(PyExc_ValueError, imported.status().ToString().c_str());
  }
  Py_DECREF(capsule);
  return out;
}

namespace {

std::optional<OmbraObj> list_from_desc(PyObject* list) {
  brumo::MixedList items;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // PyList_GET_ITEM lends its reference, so nothing is released here. One bad item abandons the
    // whole list and leaves that item's exception in place.
    auto item = value_from_desc(PyList_GET_ITEM(list, i));
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return OmbraObj::list(std::move(items));
}

std::optional<OmbraObj> dict_from_desc(PyObject* dict) {
  brumo::Dict out;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next lends both references and walks in insertion order; the dict must not change size
  // during the loop.
  while (PyDict_Next(dict, &pos, &key, &value)) {
    const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (text == nullptr) {
      // A key that is a str but cannot be encoded as UTF-8 has already raised its own error, which
      // is kept; the TypeError is for keys of another type.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "dict keys must be str");
      return std::nullopt;
    }
    auto v = value_from_desc(value);
    if (!v) return std::nullopt;
    out.insert(text, std::move(*v));
  }
  return OmbraObj::dict(std::move(out));
}

}  // namespace

// The entry point of the inward conversion, and recursive through lists, dicts and return values.
// The order of the type checks matters: a tuple is taken as a tagged value and does not reach the
// binding's conversion, so a malformed tuple is an error and not a plain value.
std::optional<OmbraObj> value_from_desc(PyObject* desc) {
  // Lists and dicts are walked here so that their items may be tagged.
  if (PyList_Check(desc)) return list_from_desc(desc);
  if (PyDict_Check(desc)) return dict_from_desc(desc);
  if (!PyTuple_Check(desc)) return corehost_py::ombra_from_py_bound(desc);
  if (PyTuple_GET_SIZE(desc) < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(desc, 0))) {
    PyErr_SetString(PyExc_TypeError, "a tagged value is a tuple starting with its kind");
    return std::nullopt;
  }
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 0));
  if (!kind) return std::nullopt;
  std::string k = kind;
  // Borrowed from the tuple and null when the tag stands alone, as in ("null",). The lambdas below
  // read it, so kinds without a payload need no separate path.
  PyObject* a = PyTuple_GET_SIZE(desc) > 1 ? PyTuple_GET_ITEM(desc, 1) : nullptr;
  // Checks the payload's shape and any exception left by a conversion together, so it must run
  // after as_int, as_text or PyFloat_AsDouble. An exception already set is kept: ("i64", "x")
  // reports Python's own TypeError, while ("i64",) reports "bad payload for i64".
  auto need = [&](bool ok) {
    if (!ok && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, ("bad payload for " + k).c_str());
    return ok && !PyErr_Occurred();
  };
  // Returns -1 with an exception set when the payload is no integer or does not fit long long; -1
  // is also a valid number, so only need() can tell the two apart.
  auto as_int = [&]() -> long long { return a ? PyLong_AsLongLong(a) : 0; };
  // Takes the length from Python, so a text with embedded NUL characters arrives whole.
  auto as_text = [&]() -> std::string {
    Py_ssize_t n = 0;
    const char* s = a ? PyUnicode_AsUTF8AndSize(a, &n) : nullptr;
    return s ? std::string(s, static_cast<size_t>(n)) : std::string();
  };
  if (k == "bool") { bool b = a && PyObject_IsTrue(a); return OmbraObj::boolean(b); }
  // The integer is checked against long long only and then cut to the kind's width: ("u8", 300)
  // passes need() and becomes 44.
  if (k == "u8") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::u8(static_cast<uint8_t>(n)); }
  if (k == "i16") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::i16(static_cast<int16_t>(n)); }
  if (k == "i32") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::i32(static_cast<int32_t>(n)); }
  if (k == "i64") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::i64(n); }
  if (k == "date") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::date(static_cast<int32_t>(n)); }
  if (k == "time") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::time(n); }
  if (k == "datetime") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::datetime(n); }
  if (k == "timestamp") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::timestamp(n); }
  if (k == "duration") { auto n = as_int(); if (!need(a)) return std::nullopt; return OmbraObj::duration(n); }
  if (k == "f32") { double x = a ? PyFloat_AsDouble(a) : 0; if (!need(a)) return std::nullopt; return OmbraObj::f32(static_cast<float>(x)); }
  if (k == "f64") { double x = a ? PyFloat_AsDouble(a) : 0; if (!need(a)) return std::nullopt; return OmbraObj::f64(x); }
  if (k == "str") { auto s = as_text(); if (!need(a)) return std::nullopt; return OmbraObj::string(s); }
  if (k == "sym") { auto s = as_text(); if (!need(a)) return std::nullopt; return OmbraObj::symbol(s); }
  if (k == "err") { auto s = as_text(); if (!need(a)) return std::nullopt; return OmbraObj::err(s); }
  if (k == "null") return OmbraObj::null();
  if (k == "delayed") return OmbraObj::delayed_arg();
  if (k == "lazy") return OmbraObj::lazy_frame(brumo::frame::LazyFrame());
  if (k == "col") { auto s = as_text(); if (!need(a)) return std::nullopt; return OmbraObj::expr(brumo::frame::col(s)); }
  if (k == "fn") {
    auto s = as_text();
    if (!need(a)) return std::nullopt;
    // The text is looked up as a built-in's name; an unknown one raises KeyError, unlike the
    // TypeError for a payload of the wrong shape.
    const brumo::Func* f = brumo::find_built_in_fn(s);
    if (f == nullptr) {
      PyErr_SetString(PyExc_KeyError, ("no built-in named " + s).c_str());
      return std::nullopt;
    }
    return OmbraObj::fn(*f);
  }
  if (k == "return") {
    if (!need(a != nullptr)) return std::nullopt;
    // The payload is itself a desc, so ("return", ("return", ("i64", 1))) builds two nested boxes.
    auto inner = value_from_desc(a);
    if (!inner) return std::nullopt;
    return OmbraObj::ret(std::move(*inner));
  }
  if (k == "list") {
    if (!need(a && PyList_Check(a))) return std::nullopt;
    return list_from_desc(a);
  }
  if (k == "dict") {
    if (!need(a && PyList_Check(a))) return std::nullopt;
    brumo::Dict dict;
    // Pairs are inserted in list order. This form can hold the same key twice, which a Python dict
    // cannot, and both insertions are then made.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a); ++i) {
      PyObject* pair = PyList_GET_ITEM(a, i);
      if (!need(PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2)) return std::nullopt;
      const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0));
      if (!key) return std::nullopt;
      auto value = value_from_desc(PyTuple_GET_ITEM(pair, 1));
      if (!value) return std::nullopt;
      dict.insert(key, std::move(*value));
    }
    return OmbraObj::dict(std::move(dict));
  }
  // The two-item form gives the rows as lists, stored one row after another: [[1, 2], [3, 4], [5,
  // 6]] gives 3 rows, 2 columns and the data 1 to 6.
  if (k == "matrix" && PyTuple_GET_SIZE(desc) == 2) {
    if (!need(PyList_Check(a))) return std::nullopt;
    brumo::Matrix m;
    m.rows = static_cast<size_t>(PyList_GET_SIZE(a));
    for (size_t r = 0; r < m.rows; ++r) {
      PyObject* row = PyList_GET_ITEM(a, static_cast<Py_ssize_t>(r));
      if (!need(PyList_Check(row))) return std::nullopt;
      m.cols = static_cast<size_t>(PyList_GET_SIZE(row));
      for (size_t c = 0; c < m.cols; ++c) m.data.push_back(PyFloat_AsDouble(PyList_GET_ITEM(row, static_cast<Py_ssize_t>(c))));
    }
    // PyFloat_AsDouble leaves an exception and returns -1.0 for an item that is no number; this
    // call has no shape to test and is here to catch that before the matrix is handed out.
    if (!need(true)) return std::nullopt;
    return OmbraObj::matrix(std::move(m));
  }
  if (k == "matrix") {
    // Tuples of two items were taken by the branch above, so this one accepts exactly four and
    // rejects other lengths as a bad payload.
    if (!need(PyTuple_GET_SIZE(desc) == 4)) return std::nullopt;
    brumo::Matrix m;
    // A negative or non-integer size leaves an exception here, which the need() call after the
    // data check picks up.
    m.rows = PyLong_AsSize_t(PyTuple_GET_ITEM(desc, 1));
    m.cols = PyLong_AsSize_t(PyTuple_GET_ITEM(desc, 2));
    PyObject* data = PyTuple_GET_ITEM(desc, 3);
    if (!need(PyList_Check(data))) return std::nullopt;
    // The number of items is not compared with rows * cols: ("matrix", 2, 2, [1.0]) keeps the
    // shape 2 by 2 with a single number.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(data); ++i) m.data.push_back(PyFloat_AsDouble(PyList_GET_ITEM(data, i)));
    if (!need(true)) return std::nullopt;
    return OmbraObj::matrix(std::move(m));
  }
  if (k == "series") {
    if (!need(a != nullptr)) return std::nullopt;
    auto data = import_chunked(a);
    if (!data) return std::nullopt;
    std::string name;
    // The third item is the optional column name; without it the name stays empty.
    if (PyTuple_GET_SIZE(desc) > 2) {
      const char* s = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 2));
      if (!s) return std::nullopt;
      name = s;
    }
    return OmbraObj::series(brumo::frame::Series(name, data));
  }
  if (k == "df") {
    if (!need(a != nullptr)) return std::nullopt;
    auto table = import_table(a);
    if (!table) return std::nullopt;
    return OmbraObj::data_frame(brumo::frame::DataFrame(table));
  }
  // Reached by a well-formed tag that no branch above knows, hence ValueError and not TypeError.
  PyErr_SetString(PyExc_ValueError, ("unknown value kind " + k).c_str());
  return std::nullopt;
}

// Returns a new reference, or null with an exception set. The tags match those value_from_desc
// reads, but series cells and the bare tags of the default branch are for inspection and do not
// all convert back.
PyObject* value_to_desc(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean: return Py_BuildValue("(sO)", "bool", v.get<Kind::Boolean>() ? Py_True : Py_False);
    case Kind::U8: return Py_BuildValue("(si)", "u8", static_cast<int>(v.get<Kind::U8>()));
    case Kind::I16: return Py_BuildValue("(si)", "i16", static_cast<int>(v.get<Kind::I16>()));
    case Kind::I32: return Py_BuildValue("(si)", "i32", static_cast<int>(v.get<Kind::I32>()));
    // Py_BuildValue is variadic and reads the width its format names, so the cast to long long
    // must go with "L".
    case Kind::I64: return Py_BuildValue("(sL)", "i64", static_cast<long long>(v.get<Kind::I64>()));
    case Kind::Date: return Py_BuildValue("(si)", "date", static_cast<int>(v.get<Kind::Date>()));
    case Kind::Time: return Py_BuildValue("(sL)", "time", static_cast<long long>(v.get<Kind::Time>()));
    case Kind::Datetime: return Py_BuildValue("(sL)", "datetime", static_cast<long long>(v.get<Kind::Datetime>()));
    case Kind::Timestamp: return Py_BuildValue("(sL)", "timestamp", static_cast<long long>(v.get<Kind::Timestamp>()));
    case Kind::Duration: return Py_BuildValue("(sL)", "duration", static_cast<long long>(v.get<Kind::Duration>()));
    case Kind::F32: return Py_BuildValue("(sd)", "f32", static_cast<double>(v.get<Kind::F32>()));
    case Kind::F64: return Py_BuildValue("(sd)", "f64", v.get<Kind::F64>());
    case Kind::String: {
      const auto& s = v.get<Kind::String>();
      // The explicit length keeps embedded NUL characters, which "s" would cut at; "s#" expects a
      // Py_ssize_t here because the header defines PY_SSIZE_T_CLEAN.
      return Py_BuildValue("(ss#)", "str", s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    case Kind::Symbol: {
      const auto& s = v.get<Kind::Symbol>();
      return Py_BuildValue("(ss#)", "sym", s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    case Kind::Err: return Py_BuildValue("(ss)", "err", v.get<Kind::Err>().c_str());
    case Kind::Null: return Py_BuildValue("(s)", "null");
    case Kind::DelayedArg: return Py_BuildValue("(s)", "delayed");
    case Kind::MixedList: {
      const auto& items = v.get<Kind::MixedList>();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
      for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = value_to_desc(items[i]);
        if (!item) {
          // Slots not filled yet are null, which the list's deallocation accepts, so a partly
          // built list can be dropped as it is.
          Py_DECREF(list);
          return nullptr;
        }
        // PyList_SET_ITEM takes over the item's reference, so there is no Py_DECREF as there is
        // after PyList_Append in the series branch.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
      }
      // "N" hands the list's reference to the tuple; "O" would add a second one and leak the list.
      return Py_BuildValue("(sN)", "list", list);
    }
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      PyObject* cells = PyList_New(0);
      for (int64_t i = 0; i < s.length(); ++i) {
        auto cell = OmbraObj::from_any_value(*s.data(), i);
        // A cell the engine cannot read becomes an ("err!", ...) entry at its own position, so the
        // other cells are still shown and indexes keep matching the column.
        PyObject* item = cell.ok() ? value_to_desc(*cell) : err_to_py(cell.error());
        if (!item) {
          Py_DECREF(cells);
          return nullptr;
        }
        PyList_Append(cells, item);
        // PyList_Append took a reference of its own, so the one from the conversion is given back.
        Py_DECREF(item);
      }
      return Py_BuildValue("(sssN)", "series", s.name().c_str(), brumo::type_name(v).c_str(), cells);
    }
    // Kinds without a branch of their own, such as frames and functions, show just their name and
    // no payload.
    default: return Py_BuildValue("(s)", brumo::kind_name(v.kind()));
  }
}

// The tag "err!" keeps an engine failure apart from "err", which marks an error that is itself a
// value. The message goes by length, so embedded NUL characters survive.
PyObject* err_to_py(const brumo::BrumoErr& err) {
  std::string message = err.message();
  return Py_BuildValue("(sss#)", "err!", brumo::err_kind_name(err.kind()), message.data(),
                       static_cast<Py_ssize_t>(message.size()));
}

}  // namespace corehost_testkit
