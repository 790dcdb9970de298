// Test-kit functions for values: kinds, type codes and names, equality,
// lengths, accessors and coercions, atoms made from integers, and Arrow
// cells turned into values.
#include <arrow/api.h>

#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

// value_info(desc) -> (variant number, type code, type name, len)
PyObject* value_info(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "O", &desc)) return nullptr;
  auto v = value_from_desc(desc);
  if (!v) return nullptr;
  // The length is widened to unsigned long long because "K" reads exactly that type from the
  // variadic arguments.
  return Py_BuildValue("(iisK)", v->index(), static_cast<int>(brumo::type_code(*v)), brumo::type_name(*v).c_str(),
                       static_cast<unsigned long long>(v->len()));
}

// value_eq(a, b) -> bool; value_eq(a) compares a value with itself.
PyObject* value_eq(PyObject*, PyObject* args) {
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTuple(args, "O|O", &a, &b)) return nullptr;
  auto va = value_from_desc(a);
  if (!va) return nullptr;
  // The same engine object stands on both sides here, whereas value_eq(x, x) converts x twice and
  // compares two separately built values.
  if (!b) return PyBool_FromLong(va->eq(*va));
  auto vb = value_from_desc(b);
  if (!vb) return nullptr;
  return PyBool_FromLong(va->eq(*vb));
}

// int_atom_like(template, n) -> desc | ("err!", kind, message)
PyObject* int_atom_like(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  long long n = 0;
  if (!PyArg_ParseTuple(args, "OL", &desc, &n)) return nullptr;
  auto tmpl = value_from_desc(desc);
  if (!tmpl) return nullptr;
  // The template is a full desc, such as ("i16", 0), from which the engine takes the kind to
  // build.
  auto out = OmbraObj::int_atom_like(*tmpl, n);
  // An engine error is returned as data and not raised, so a test can compare its kind and
  // message; only a malformed desc raises.
  return out.ok() ? value_to_desc(*out) : err_to_py(out.error());
}

// Turns an engine result into a Python number, choosing the Python type from T at compile time.
template <typename T>
PyObject* number_or_err(const brumo::Result<T>& r) {
  if (!r.ok()) return err_to_py(r.error());
  // bool has to be tested first: it is an integral type and would otherwise reach the last branch
  // and come back as the int 0 or 1.
  if constexpr (std::is_same_v<T, bool>) return PyBool_FromLong(*r);
  else if constexpr (std::is_floating_point_v<T>) return PyFloat_FromDouble(static_cast<double>(*r));
  else return PyLong_FromLongLong(static_cast<long long>(*r));
}

// For accessors whose result has no simple Python number: success is reported as True and the
// payload itself is dropped.
template <typename T>
PyObject* ok_or_err(const brumo::Result<T>& r) {
  if (!r.ok()) return err_to_py(r.error());
  Py_RETURN_TRUE;
}

// coerce(desc, name) -> number | True | ("err!", kind, message), for the
// coercions (to_*) and the accessors (as_*).
PyObject* coerce(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  const char* op = nullptr;
  if (!PyArg_ParseTuple(args, "Os", &desc, &op)) return nullptr;
  auto v = value_from_desc(desc);
  if (!v) return nullptr;
  std::string name = op;
  // Names are compared one by one because each method has its own result type, which selects the
  // template instance. A new coercion needs a line here, with number_or_err for numbers and
  // ok_or_err for the rest.
  if (name == "to_i64") return number_or_err(v->to_i64());
  if (name == "to_f64") return number_or_err(v->to_f64());
  if (name == "to_f32") return number_or_err(v->to_f32());
  if (name == "to_bool") return number_or_err(v->to_bool());
  if (name == "as_i64") return number_or_err(v->as_i64());
  if (name == "as_time") return number_or_err(v->as_time());
  if (name == "as_datetime") return number_or_err(v->as_datetime());
  if (name == "as_duration") return number_or_err(v->as_duration());
  if (name == "as_df") return ok_or_err(v->as_df());
  if (name == "as_sym") return ok_or_err(v->as_sym());
  if (name == "as_str") return ok_or_err(v->as_str());
  if (name == "as_fn") return ok_or_err(v->as_fn());
  if (name == "as_series") return ok_or_err(v->as_series());
  if (name == "as_dict") return ok_or_err(v->as_dict());
  if (name == "as_list") return ok_or_err(v->as_list());
  if (name == "as_matrix") return ok_or_err(v->as_matrix());
  // An unknown name is a mistake in the test and raises, unlike a coercion the engine refuses,
  // which comes back as an ("err!", ...) tuple.
  PyErr_SetString(PyExc_ValueError, "unknown coercion");
  return nullptr;
}

// atom_dtype(desc) -> Arrow's text of the element type
PyObject* atom_dtype(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "O", &desc)) return nullptr;
  auto v = value_from_desc(desc);
  if (!v) return nullptr;
  // The type's temporary text lives until the end of this statement, long enough for Python to
  // copy it.
  return PyUnicode_FromString(v->atom_dtype()->ToString().c_str());
}

// cells(obj) -> [desc | ("err!", ...)] for every cell of an Arrow column.
PyObject* cells(PyObject*, PyObject* args) {
  PyObject* obj = nullptr;
  if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
  // Null means import_chunked has already set the exception. The index below runs over the whole
  // column, across chunk borders.
  auto column = import_chunked(obj);
  if (!column) return nullptr;
  PyObject* out = PyList_New(0);
  for (int64_t i = 0; i < column->length(); ++i) {
    auto cell = OmbraObj::from_any_value(*column, i);
    // One unreadable cell gives an error tuple in its place and does not stop the loop, so the
    // result has one entry per cell; an empty column gives an empty list.
    PyObject* item = cell.ok() ? value_to_desc(*cell) : err_to_py(cell.error());
    if (!item) {
      Py_DECREF(out);
      // Reached only when building the Python object failed, as engine errors were already turned
      // into entries.
      return nullptr;
    }
    PyList_Append(out, item);
    Py_DECREF(item);
  }
  return out;
}

// scalar_cell(obj) -> desc: the first cell read through an Arrow scalar.
PyObject* scalar_cell(PyObject*, PyObject* args) {
  PyObject* obj = nullptr;
  if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
  auto column = import_chunked(obj);
  if (!column) return nullptr;
  // Arrow refuses index 0 of an empty column, so that case raises ValueError with Arrow's own
  // message.
  auto scalar = column->GetScalar(0);
  if (!scalar.ok()) {
    PyErr_SetString(PyExc_ValueError, scalar.status().ToString().c_str());
    return nullptr;
  }
  // Uses the overload that takes a scalar, where cells() uses the one with a column and an index;
  // comparing both results shows whether the two routes agree. The first star opens the Result,
  // the second the shared pointer.
  auto cell = OmbraObj::from_any_value(**scalar);
  return cell.ok() ? value_to_desc(*cell) : err_to_py(cell.error());
}

}  // namespace

// Each registration needs a name of its own within the file, since the macro builds the static
// object's name from it.
TESTKIT_FUNCTION(value_info, value_info, METH_VARARGS, "value_info(desc) -> (variant, type_code, type_name, len)");
TESTKIT_FUNCTION(value_eq, value_eq, METH_VARARGS, "value_eq(a[, b]) -> bool");
TESTKIT_FUNCTION(int_atom_like, int_atom_like, METH_VARARGS, "int_atom_like(template, n) -> desc or error");
TESTKIT_FUNCTION(coerce, coerce, METH_VARARGS, "coerce(desc, 'to_i64'|'as_sym'|...) -> result or error");
TESTKIT_FUNCTION(atom_dtype, atom_dtype, METH_VARARGS, "atom_dtype(desc) -> element type text");
TESTKIT_FUNCTION(cells, cells, METH_VARARGS, "cells(arrow_column) -> value descs of every cell");
TESTKIT_FUNCTION(scalar_cell, scalar_cell, METH_VARARGS, "scalar_cell(arrow_column) -> desc of cell 0 via a scalar");

}  // namespace corehost_testkit
