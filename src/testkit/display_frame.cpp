// The series and table displays over tables handed in through the Arrow C
// stream interface (polars and pyarrow objects both offer it).
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>

#include <string>

#include "frame/display_settings.h"
#include "frame/display_table.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Reads every batch of an object's Arrow C stream into a table.
std::shared_ptr<arrow::Table> import_table(PyObject* object) {
  PyObject* capsule = PyObject_CallMethod(object, "__arrow_c_stream__", nullptr);
  if (capsule == nullptr) return nullptr;
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  auto reader = arrow::ImportRecordBatchReader(stream);
  Py_DECREF(capsule);
  if (!reader.ok()) {
    PyErr_SetString(PyExc_ValueError, reader.status().ToString().c_str());
    return nullptr;
  }
  auto table = (*reader)->ToTable();
  if (!table.ok()) {
    PyErr_SetString(PyExc_ValueError, table.status().ToString().c_str());
    return nullptr;
  }
  return *table;
}

// display_table(df) -> str
PyObject* display_table(PyObject*, PyObject* args) {
  PyObject* object;
  if (!PyArg_ParseTuple(args, "O", &object)) return nullptr;
  auto table = import_table(object);
  if (!table) return nullptr;
  return text_result(brumo::display_table(*table));
}

// display_series(df, column) -> str: the named column shown as a series.
PyObject* display_series(PyObject*, PyObject* args) {
  PyObject* object;
  const char* name;
  if (!PyArg_ParseTuple(args, "Os", &object, &name)) return nullptr;
  auto table = import_table(object);
  if (!table) return nullptr;
  auto column = table->GetColumnByName(name);
  if (!column) {
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
  }
  return text_result(brumo::display_series(name, *column));
}

// set_display_limits(max_rows, max_columns, shape_below) -> previous triple
PyObject* set_display_limits(PyObject*, PyObject* args) {
  long long rows, columns;
  int below;
  if (!PyArg_ParseTuple(args, "LLp", &rows, &columns, &below)) return nullptr;
  const brumo::DisplaySettings previous = brumo::display_settings();
  brumo::set_display_settings(brumo::DisplaySettings{rows, columns, below != 0});
  return Py_BuildValue("(LLO)", static_cast<long long>(previous.max_rows),
                       static_cast<long long>(previous.max_columns), previous.shape_below ? Py_True : Py_False);
}

}  // namespace

TESTKIT_FUNCTION(display_table, display_table, METH_VARARGS, "display_table(df) -> str");
TESTKIT_FUNCTION(display_series, display_series, METH_VARARGS, "display_series(df, column) -> str");
TESTKIT_FUNCTION(set_display_limits, set_display_limits, METH_VARARGS,
                 "set_display_limits(max_rows, max_columns, shape_below) -> previous settings");

}  // namespace corehost_testkit
