// Python data <-> engine values, for the test kit: the one way every kit
// function takes a value. Plain Python objects convert as the module's own
// binding converts them (None, bool, int as i64, float as f64, str as a
// symbol, bytes as a text, date, time, datetime, timedelta, polars Series
// and DataFrames); lists and dicts are walked here so that their items may
// be tagged. A tuple is a tagged value, its first item naming its kind:
//   ("bool", b), ("u8", n), ("i16", n), ("i32", n), ("i64", n),
//   ("f32", x), ("f64", x), ("date", n), ("time", n), ("datetime", n),
//   ("timestamp", n), ("duration", n) (counts in the kind's own unit),
//   ("str", "a") a text,
//   ("sym", "a") a symbol, ("null",), ("delayed",), ("err", "text"),
//   ("lazy",), ("col", "a") a column expression, ("fn", "name") a built-in,
//   ("list", [v, ...]), ("dict", [("k", v), ...]), ("return", v),
//   ("matrix", [[x, ...], ...]) by rows, or ("matrix", rows, cols, [x, ...])
//   for one whose data need not fill its shape, ("series", obj[, name]) and
//   ("df", obj) with obj anything offering __arrow_c_stream__, taken as it
//   is (a polars Series given plain has its symbols made the engine's).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "value/ombra_obj.h"

namespace corehost_testkit {

// nullopt with a Python error set on a malformed value.
std::optional<brumo::OmbraObj> value_from_desc(PyObject* desc);

// The reverse: atoms as (kind, payload); series as ("series", name,
// type_name, [cells as descs]); other kinds as (kind,).
PyObject* value_to_desc(const brumo::OmbraObj& value);

// ("err!", variant name, message) for an engine error.
PyObject* err_to_py(const brumo::BrumoErr& err);

// Imports an object offering __arrow_c_stream__.
std::shared_ptr<arrow::ChunkedArray> import_chunked(PyObject* obj);
std::shared_ptr<arrow::Table> import_table(PyObject* obj);
// Imports an object offering __arrow_c_schema__ (a pyarrow DataType).
std::shared_ptr<arrow::DataType> import_type(PyObject* obj);

}  // namespace corehost_testkit
