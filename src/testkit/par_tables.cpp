// Test-kit functions for partitioned databases: load a database without an
// engine and scan a table's partitions.
#include "python/value_conversion.h"
#include "query/par_loader.h"
#include "query/par_scanner.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

// Reads a partitioned database through the query layer's loader and scans one table of it for the
// tests. Both entry points call load_database each time and keep no state here between calls.
// par_scan then picks a table by name, builds a lazy frame for the requested mode and collects it
// before converting it to Python. Loader and scan errors go through err_to_py, while wrong
// arguments and unknown table names raise exceptions.
PyObject* keys_to_py(const std::vector<int32_t>& keys) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(keys.size()));
  if (list == nullptr) return nullptr;
  // PyList_SET_ITEM steals the reference and does not release an old item, which is right only
  // because the list is new and its slots are empty.
  for (size_t i = 0; i < keys.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyLong_FromLong(keys[i]));
  return list;
}

// par_tables(db_path) -> [(name, kind, path, keys, has_schema)] | error
PyObject* par_tables(PyObject*, PyObject* args) {
  const char* path = nullptr;
  if (!PyArg_ParseTuple(args, "s", &path)) return nullptr;
  auto tables = brumo::query::load_database(path);
  if (!tables.ok()) return err_to_py(tables.error());
  PyObject* out = PyList_New(0);
  for (const auto& t : *tables) {
    PyObject* item = Py_BuildValue("(ssNNO)", t.name.c_str(), brumo::df_type_text(t.df_type), PyUnicode_FromString(t.path.c_str()),
                                   keys_to_py(t.pars), t.empty_schema ? Py_True : Py_False);
    PyList_Append(out, item);
    Py_DECREF(item);
  }
  return out;
}

// par_scan(db_path, table, mode, keys) -> polars DataFrame | error; mode
// "one" (keys[0]), "list", "range" (keys[0]..keys[1]) or "empty".
PyObject* par_scan(PyObject*, PyObject* args) {
  const char* path = nullptr;
  const char* name = nullptr;
  const char* mode = nullptr;
  PyObject* key_list = nullptr;
  if (!PyArg_ParseTuple(args, "sssO!", &path, &name, &mode, &PyList_Type, &key_list)) return nullptr;
  std::vector<int32_t> keys;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(key_list); ++i) {
    const long k = PyLong_AsLong(PyList_GET_ITEM(key_list, i));
    // -1 is both a valid key and the failure marker, so the pending exception decides.
    if (k == -1 && PyErr_Occurred()) return nullptr;
    keys.push_back(static_cast<int32_t>(k));
  }
  auto tables = brumo::query::load_database(path);
  if (!tables.ok()) return err_to_py(tables.error());
  // Points into tables, which must therefore outlive the scan calls. The loop does not stop at a
  // match, so the last of several equal names would win.
  const brumo::PartitionedDataFrame* table = nullptr;
  for (const auto& t : *tables)
    if (t.name == name) table = &t;
  if (table == nullptr) {
    PyErr_SetString(PyExc_KeyError, name);
    return nullptr;
  }
  const std::string m = mode;
  // Starts as an error that stands unless a branch below replaces it. Mode "range" with one key,
  // or "one" with none, therefore also reports "unknown mode"; "list" accepts an empty key list.
  brumo::Result<brumo::frame::LazyFrame> lf = brumo::BrumoErr::Err("unknown mode");
  if (m == "one" && !keys.empty()) lf = brumo::query::scan_partition(*table, keys[0]);
  if (m == "list") lf = brumo::query::scan_partition_list(*table, keys);
  if (m == "range" && keys.size() == 2) lf = brumo::query::scan_partition_range(*table, keys[0], keys[1]);
  if (m == "empty") lf = brumo::query::scan_empty_schema(*table);
  if (!lf.ok()) return err_to_py(lf.error());
  // Building the lazy frame and executing it can each fail, hence the second check.
  auto df = lf->collect();
  if (!df.ok()) return err_to_py(df.error());
  return corehost_py::ombra_to_py(brumo::OmbraObj::data_frame(*df));
}

}  // namespace
}  // namespace corehost_testkit

TESTKIT_FUNCTION(par_tables, corehost_testkit::par_tables, METH_VARARGS,
                 "par_tables(db_path) -> [(name, kind, path, keys, has_schema)]");
TESTKIT_FUNCTION(par_scan, corehost_testkit::par_scan, METH_VARARGS,
                 "par_scan(db_path, table, mode, keys) -> polars DataFrame");
