#include "python/column_origins.h"

#include <vector>

#include "python/py_once_cell.h"
#include "python/py_ref.h"

namespace corehost_py {
namespace {

struct Origin {
  const arrow::ChunkedArray* key;
  std::weak_ptr<arrow::ChunkedArray> column;
  PyObject* series;  // owned
};

// Never destroyed: the process may end with engine columns still alive.
std::vector<Origin>& origins() {
  static auto* all = new std::vector<Origin>();
  return *all;
}

}  // namespace

void forget_gone_origins() {
  auto& all = origins();
  std::vector<PyObject*> gone;
  size_t kept = 0;
  for (auto& o : all) {
    if (o.column.expired()) {
      gone.push_back(o.series);
      continue;
    }
    all[kept++] = o;
  }
  all.resize(kept);
  // Released once the record is whole again: a release may run Python code.
  for (PyObject* series : gone) Py_DECREF(series);
}

namespace {

PyOnceCell polars_cell;

// Whether a Series is of a dtype polars reads back the same way from what
// the engine hands out: categoricals (not enums) and texts.
bool remembered_dtype(PyObject* series) {
  PyObject* polars = polars_cell.get_or_init([]() -> PyObject* { return PyImport_ImportModule("polars"); });
  if (polars == nullptr) return false;
  PyRef dtype(PyObject_GetAttrString(series, "dtype"));
  if (!dtype) return false;
  for (const char* name : {"Categorical", "String"}) {
    PyRef kind(PyObject_GetAttrString(polars, name));
    if (!kind) return false;
    const int same = PyObject_RichCompareBool(dtype.get(), kind.get(), Py_EQ);
    if (same < 0) return false;
    if (same == 1) return true;
  }
  return false;
}

}  // namespace

void remember_origin(PyObject* series, const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (!remembered_dtype(series)) {
    PyErr_Clear();
    return;
  }
  Py_INCREF(series);
  origins().push_back(Origin{column.get(), column, series});
}

void remember_origins(PyObject* frame, const std::shared_ptr<arrow::Table>& table) {
  forget_gone_origins();
  PyRef columns(PyObject_CallMethod(frame, "get_columns", nullptr));
  if (!columns || !PyList_Check(columns.get()) || PyList_GET_SIZE(columns.get()) != table->num_columns()) {
    PyErr_Clear();
    return;
  }
  for (int i = 0; i < table->num_columns(); ++i) remember_origin(PyList_GET_ITEM(columns.get(), i), table->column(i));
}

PyObject* origin_of(const std::shared_ptr<arrow::ChunkedArray>& column) {
  for (const auto& o : origins()) {
    if (o.key != column.get()) continue;
    // The same live object, not another one made where a dead one was.
    if (o.column.lock() != column) continue;
    Py_INCREF(o.series);
    return o.series;
  }
  return nullptr;
}

}  // namespace corehost_py
