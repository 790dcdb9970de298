// Calls of the built-in table's entries from plain Python data:
//   call_builtin(name, [args]) -> result in plain data
// Arguments as every kit function takes values (testkit/value_desc.h).
// Results: (type name, value) for atoms, ("list", [...]), ("dict",
// [(key, ...)]), (type name, exporter, name) for a series, ("df", exporter),
// ("matrix", [[...]]), ("expr", text), and ("error", variant, message).
#include <arrow/api.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "builtins/built_in_table.h"
#include "builtins/math/global_rng.h"
#include "frame/expr/expr.h"
#include "python/arrow_exchange.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

using brumo::Kind;
using brumo::OmbraObj;

// Runs entries of the built-in table directly on values described from Python, so a test can check
// one function at a time. call_builtin and time_builtin share a path: find the entry by name,
// convert each list item through to_value, then hand the values over as one Args. call_builtin
// turns the outcome back into tuples with from_value, or error_result on failure. An unknown name
// or a wrong argument count raises a Python exception, while an error returned by the built-in
// comes back as an ordinary tuple. The generator functions work on process-wide state, so a seed
// also affects later draws elsewhere.
bool to_value(PyObject* obj, OmbraObj& out) {
  auto value = value_from_desc(obj);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

// The explicit length keeps embedded zero bytes. Bytes that are not valid UTF-8 give null with an
// exception set, and Py_BuildValue's N passes that on as its own failure.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Returns a new reference, or null with a Python exception set. Lists and dicts recurse, so each
// nested value carries its own type name. In the formats, N hands over a reference made here,
// while O adds one to a borrowed singleton such as Py_None.
PyObject* from_value(const OmbraObj& v) {
  std::string tn = brumo::type_name(v);
  switch (v.kind()) {
    case Kind::Boolean: return Py_BuildValue("(sO)", tn.c_str(), v.get<Kind::Boolean>() ? Py_True : Py_False);
    // Widening to double is exact, so a 32-bit 0.1 reaches Python as 0.10000000149011612, and
    // tests must compare against that value.
    case Kind::F32: return Py_BuildValue("(sd)", tn.c_str(), static_cast<double>(v.get<Kind::F32>()));
    case Kind::F64: return Py_BuildValue("(sd)", tn.c_str(), v.get<Kind::F64>());
    case Kind::String:
      // Strings go out as bytes and symbols as str, so string content need not be valid UTF-8.
      return Py_BuildValue("(sy#)", tn.c_str(), v.get<Kind::String>().data(),
                           static_cast<Py_ssize_t>(v.get<Kind::String>().size()));
    case Kind::Symbol: return Py_BuildValue("(sN)", tn.c_str(), text(v.get<Kind::Symbol>()));
    case Kind::Null: return Py_BuildValue("(sO)", tn.c_str(), Py_None);
    case Kind::Expr: return Py_BuildValue("(sN)", tn.c_str(), text(v.get<Kind::Expr>().to_string()));
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      PyObject* exporter = corehost_py::export_column_stream(s.data());
      if (!exporter) return nullptr;
      // N takes over the exporter, so there is no release here.
      return Py_BuildValue("(sNN)", tn.c_str(), exporter, text(s.name()));
    }
    case Kind::DataFrame: {
      PyObject* exporter = corehost_py::export_table_stream(v.get<Kind::DataFrame>().table());
      if (!exporter) return nullptr;
      return Py_BuildValue("(sN)", tn.c_str(), exporter);
    }
    case Kind::Matrix: {
      const auto& m = v.get<Kind::Matrix>();
      PyObject* rows = PyList_New(static_cast<Py_ssize_t>(m.rows));
      for (size_t r = 0; r < m.rows; ++r) {
        PyObject* row = PyList_New(static_cast<Py_ssize_t>(m.cols));
        // PyList_SetItem steals the new float, so nothing is released. A 2 by 3 matrix becomes two
        // lists of three floats.
        for (size_t c = 0; c < m.cols; ++c) PyList_SetItem(row, static_cast<Py_ssize_t>(c), PyFloat_FromDouble(m.at(r, c)));
        PyList_SetItem(rows, static_cast<Py_ssize_t>(r), row);
      }
      return Py_BuildValue("(sN)", tn.c_str(), rows);
    }
    case Kind::MixedList: {
      const auto& items = v.get<Kind::MixedList>();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
      for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = from_value(items[i]);
        if (!item) {
          // Dropping the list also frees the items already stored; slots not yet filled are null,
          // which list deallocation accepts.
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
      }
      return Py_BuildValue("(sN)", tn.c_str(), list);
    }
    case Kind::Dict: {
      PyObject* list = PyList_New(0);
      for (const auto& [key, value] : v.get<Kind::Dict>()) {
        PyObject* item = from_value(value);
        if (!item) {
          Py_DECREF(list);
          return nullptr;
        }
        PyObject* pair = Py_BuildValue("(NN)", text(key), item);
        PyList_Append(list, pair);
        // PyList_Append takes its own reference, unlike PyList_SetItem above, so the local one
        // must be released or each pair would leak.
        Py_DECREF(pair);
      }
      return Py_BuildValue("(sN)", tn.c_str(), list);
    }
    default:
      // Integer-like kinds share one form, widened to 64 bits. The unchecked dereference relies on
      // to_i64 having a value whenever is_int_like holds. Kinds without a case here fall back to
      // their printed text.
      if (v.is_int_like()) {
        auto n = v.to_i64();
        return Py_BuildValue("(sL)", tn.c_str(), static_cast<long long>(*n));
      }
      return Py_BuildValue("(sN)", tn.c_str(), text(v.fmt()));
  }
}

// Sets no Python exception: the caller receives the failure as data and can compare its variant
// and message.
PyObject* error_result(const brumo::BrumoErr& err) {
  return Py_BuildValue("(ssN)", "error", brumo::err_kind_name(err.kind()), text(err.message()));
}

// call_builtin(name, args) -> plain result
PyObject* call_builtin(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* list = nullptr;
  // The parsed name and list are borrowed from args, so neither is released on any return path.
  if (!PyArg_ParseTuple(args, "sO!", &name, &PyList_Type, &list)) return nullptr;
  const brumo::Func* f = brumo::find_built_in_fn(name);
  if (!f) {
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
  }
  std::vector<OmbraObj> values;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    OmbraObj v;
    if (!to_value(PyList_GetItem(list, i), v)) return nullptr;
    values.push_back(std::move(v));
  }
  // Checked before the call, so an entry of arity 2 given three values raises ValueError and never
  // runs.
  if (values.size() != f->arg_num) {
    PyErr_SetString(PyExc_ValueError, "argument count differs from the entry's arity");
    return nullptr;
  }
  auto result = f->f(brumo::Args(values));
  if (!result.ok()) return error_result(result.error());
  return from_value(*result);
}

// time_builtin(name, args, repeats) -> best seconds of one call, with the
// arguments converted once beforehand (for benchmarks).
PyObject* time_builtin(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* list = nullptr;
  int repeats = 1;
  if (!PyArg_ParseTuple(args, "sO!i", &name, &PyList_Type, &list, &repeats)) return nullptr;
  const brumo::Func* f = brumo::find_built_in_fn(name);
  if (!f) {
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
  }
  std::vector<OmbraObj> values;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    OmbraObj v;
    if (!to_value(PyList_GetItem(list, i), v)) return nullptr;
    values.push_back(std::move(v));
  }
  // Starts above any real duration so the first run replaces it. With repeats of 0 or less the
  // loop is skipped and 1e300 itself is returned.
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = f->f(brumo::Args(values));
    // The clock stops before the result is checked or destroyed, so the interval covers only
    // building Args and the call itself.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) return error_result(result.error());
    // The minimum is least disturbed by other load: runs of 0.004, 0.003 and 0.009 seconds report
    // 0.003.
    best = std::min(best, s);
  }
  return PyFloat_FromDouble(best);
}

// display(value) -> the value printer's text of a converted argument
PyObject* display(PyObject*, PyObject* obj) {
  OmbraObj v;
  if (!to_value(obj, v)) return nullptr;
  return text(v.fmt());
}

// built_in_entries() -> [(name, [params], is_built_in)]
PyObject* built_in_entries(PyObject*, PyObject*) {
  const auto& table = brumo::built_in_fn_table();
  PyObject* out = PyList_New(0);
  for (const auto& [name, fn] : table) {
    PyObject* params = PyList_New(0);
    for (const auto& p : fn.params) {
      PyObject* t = text(p);
      PyList_Append(params, t);
      Py_DECREF(t);
    }
    // Each tuple holds the name, the parameter names, the arity and the built-in flag, in that
    // order. N takes over params, so only the finished entry is released below.
    PyObject* entry = Py_BuildValue("(NNnO)", text(name), params, static_cast<Py_ssize_t>(fn.arg_num),
                                    fn.is_built_in_fn ? Py_True : Py_False);
    PyList_Append(out, entry);
    Py_DECREF(entry);
  }
  return out;
}

// table_address() -> the table's address, to show one build per process
PyObject* table_address(PyObject*, PyObject*) {
  return PyLong_FromVoidPtr(const_cast<void*>(static_cast<const void*>(&brumo::built_in_fn_table())));
}

// rng_seed(seed) and rng_next() -> the process-wide generator.
PyObject* rng_seed(PyObject*, PyObject* arg) {
  // The mask variant reduces the integer modulo 2^64 instead of raising on overflow, so a seed of
  // -1 becomes 18446744073709551615.
  unsigned long long seed = PyLong_AsUnsignedLongLongMask(arg);
  // That all-ones value is also what a failed conversion returns, so only the pending exception
  // tells the two apart.
  if (PyErr_Occurred()) return nullptr;
  brumo::rng_seed(seed);
  Py_RETURN_NONE;
}

PyObject* rng_next(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(brumo::rng_next_u64()); }

}  // namespace

TESTKIT_FUNCTION(rng_seed, rng_seed, METH_O, "rng_seed(seed)");
TESTKIT_FUNCTION(rng_next, rng_next, METH_NOARGS, "rng_next() -> int");
TESTKIT_FUNCTION(call_builtin, call_builtin, METH_VARARGS, "call_builtin(name, args) -> result");
TESTKIT_FUNCTION(time_builtin, time_builtin, METH_VARARGS, "time_builtin(name, args, repeats) -> seconds");
TESTKIT_FUNCTION(display_value, display, METH_O, "display_value(value) -> text");
TESTKIT_FUNCTION(built_in_entries, built_in_entries, METH_NOARGS, "built_in_entries() -> entries");
TESTKIT_FUNCTION(built_in_table_address, table_address, METH_NOARGS, "built_in_table_address() -> int");

}  // namespace corehost_testkit
