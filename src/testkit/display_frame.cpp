// The series and table displays over tables handed in through the Arrow C
// stream interface (polars and pyarrow objects both offer it).
#include <string>

#include "frame/display/settings.h"
#include "frame/display/table.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// display_table(df) -> str
PyObject* display_table(PyObject*, PyObject* args) {
  PyObject* object;
  if (!PyArg_ParseTuple(args, "O", &object)) return nullptr;
  auto table = import_table(object);
  if (!table) return nullptr;
  return text_result(brumo::frame::display_table(*table));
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
  return text_result(brumo::frame::display_series(name, column));
}

// set_display_limits(max_rows, max_columns, shape_below) -> previous triple
PyObject* set_display_limits(PyObject*, PyObject* args) {
  long long rows, columns;
  int below;
  if (!PyArg_ParseTuple(args, "LLp", &rows, &columns, &below)) return nullptr;
  const brumo::frame::DisplaySettings previous = brumo::frame::display_settings();
  brumo::frame::set_display_settings(brumo::frame::DisplaySettings{rows, columns, below != 0});
  return Py_BuildValue("(LLO)", static_cast<long long>(previous.max_rows),
                       static_cast<long long>(previous.max_columns), previous.shape_below ? Py_True : Py_False);
}

}  // namespace

TESTKIT_FUNCTION(display_table, display_table, METH_VARARGS, "display_table(df) -> str");
TESTKIT_FUNCTION(display_series, display_series, METH_VARARGS, "display_series(df, column) -> str");
TESTKIT_FUNCTION(set_display_limits, set_display_limits, METH_VARARGS,
                 "set_display_limits(max_rows, max_columns, shape_below) -> previous settings");

}  // namespace corehost_testkit
