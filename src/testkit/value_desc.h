// Plain Python data <-> engine values, for the test kit. A value is written
// as a tuple whose first item names its kind:
//   ("i64", 5), ("f64", 0.5), ("str", "a"), ("sym", "a"), ("null",),
//   ("delayed",), ("err", "text"), ("list", [v, ...]),
//   ("dict", [("k", v), ...]), ("matrix", rows, cols, [x, ...]),
//   ("return", v), ("lazy",), ("series", obj), ("df", obj)
// where obj is anything with __arrow_c_stream__ (pyarrow, polars).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "value/ombra_obj.h"

namespace corehost_testkit {

// nullptr with a Python error set on a malformed desc.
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
