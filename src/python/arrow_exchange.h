// Exchange of columnar data with Python dataframe packages through the Arrow
// C stream interface: columns cross without copying their buffers.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <arrow/api.h>

#include <memory>

namespace corehost_py {

// Reads `obj.__arrow_c_stream__()` as one column (a polars Series, a pyarrow
// ChunkedArray, ...). nullptr with a Python error set on failure.
std::shared_ptr<arrow::ChunkedArray> import_column_stream(PyObject* obj);

// Reads `obj.__arrow_c_stream__()` as a table (a polars DataFrame, ...).
std::shared_ptr<arrow::Table> import_table_stream(PyObject* obj);

// A new Python object offering `__arrow_c_stream__` over the column or the
// table, which polars' and pyarrow's constructors accept. With
// `polars_names`, types polars names its own way (128-bit integers) carry
// polars' names, so polars reads them as its own types; other consumers
// would not read those names.
PyObject* export_column_stream(std::shared_ptr<arrow::ChunkedArray> column, bool polars_names = false);
PyObject* export_table_stream(std::shared_ptr<arrow::Table> table, bool polars_names = false);

}  // namespace corehost_py
