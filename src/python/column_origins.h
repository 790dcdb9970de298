// The polars Series that engine columns were taken in from. polars keeps
// categoricals and texts in layouts of its own, so handing such a column
// back means polars reading every row again (on one thread); a column that
// comes back from the engine unchanged is handed back as the Series it was
// instead. Only categorical and text columns are remembered, and only for
// as long as the engine's column lives. Every function here runs with the
// interpreter lock held, which also guards the record.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <arrow/api.h>

#include <memory>

namespace corehost_py {

// Remembers the columns of a polars DataFrame `frame` as the table's
// columns (the same count, in order).
void remember_origins(PyObject* frame, const std::shared_ptr<arrow::Table>& table);

// Remembers a polars Series `series` as the engine's `column`.
void remember_origin(PyObject* series, const std::shared_ptr<arrow::ChunkedArray>& column);

// Lets go of the Series whose engine columns are gone.
void forget_gone_origins();

// The Series a column came from (a new reference), or nullptr when it did
// not come from one still remembered.
PyObject* origin_of(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace corehost_py
