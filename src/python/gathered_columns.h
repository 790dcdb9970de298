// Columns handed back to polars as polars' own Series where the engine
// knows where their values came from: a column taken in from a Series and
// left unchanged is that Series; a categorical column a filter gathered
// out of one is the same rows of that Series, selected by polars, when it
// kept enough of them to be worth it. Reading categorical codes back in,
// polars maps every row on one thread, while its own filter runs on its
// threads and keeps the dtype as it was. Runs with the interpreter lock
// held.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <arrow/api.h>

#include <memory>
#include <vector>

#include "python/py_ref.h"

namespace corehost_py {

// For each column, the Series to hand back in its place (not yet named as
// the column), or an empty reference where none is known. A failure of
// polars leaves the columns it concerns to the ordinary way.
std::vector<PyRef> known_polars_columns(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);

}  // namespace corehost_py
