// Test-kit functions for queries: an expression put into an engine's
// variable (so a query can use aggregations the built-ins do not make
// yet), and a query's unexecuted plan as text.
#include <cstring>

#include "engine/host_core.h"
#include "frame/exec/fast_paths.h"
#include "python/py_host_core.h"
#include "query/partition_conditions.h"
#include "testkit/frame_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

brumo::HostCore* engine_of(PyObject* core) {
  if (std::strcmp(Py_TYPE(core)->tp_name, "corehost.HostCore") != 0) {
    PyErr_SetString(PyExc_TypeError, "expected a corehost.HostCore");
    return nullptr;
  }
  // The module's own object layout: both extensions compile the same header.
  return reinterpret_cast<corehost_py::PyHostCore*>(core)->engine.get();
}

// set_expr_var(host_core, name, expr_desc): the variable holds the expression.
PyObject* set_expr_var(PyObject*, PyObject* args) {
  PyObject* core = nullptr;
  const char* name = nullptr;
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "OsO", &core, &name, &desc)) return nullptr;
  auto* engine = engine_of(core);
  if (engine == nullptr) return nullptr;
  auto e = expr_from(desc);
  if (!e) return nullptr;
  engine->set_var(name, brumo::OmbraObj::expr(*e));
  Py_RETURN_NONE;
}

// set_fast_paths(on): whether queries take the morsel, selection, code and
// per-group-value paths (always, but for tests comparing them with the
// whole-table evaluation).
PyObject* set_fast_paths(PyObject*, PyObject* on) {
  const int yes = PyObject_IsTrue(on);
  if (yes < 0) return nullptr;
  brumo::frame::set_fast_paths_on(yes == 1);
  Py_RETURN_NONE;
}

// eval_plan(host_core, source) -> (type name, plan text or None) |
// ("err!", variant, message): what a source evaluates to, with the plan's
// text when it is an unexecuted plan.
PyObject* eval_plan(PyObject*, PyObject* args) {
  PyObject* core = nullptr;
  const char* source = nullptr;
  if (!PyArg_ParseTuple(args, "Os", &core, &source)) return nullptr;
  auto* engine = engine_of(core);
  if (engine == nullptr) return nullptr;
  brumo::Stack stack;
  auto value = engine->eval(stack, brumo::OmbraObj::string(source), "");
  if (!value.ok()) return err_to_py(value.error());
  const std::string type = brumo::type_name(*value);
  const auto* plan = value->get_if<brumo::Kind::LazyFrame>();
  if (plan == nullptr) return Py_BuildValue("(sO)", type.c_str(), Py_None);
  auto text = plan->describe();
  if (!text.ok()) return err_to_py(text.error());
  return Py_BuildValue("(ss)", type.c_str(), text->c_str());
}

// add_par_table(host_core, name, df_type, [keys]): registers a partitioned
// table description (df_type 0 single, 1 by date, 2 by year) without files.
PyObject* add_par_table(PyObject*, PyObject* args) {
  PyObject* core = nullptr;
  const char* name = nullptr;
  int type = 0;
  PyObject* keys = nullptr;
  if (!PyArg_ParseTuple(args, "OsiO", &core, &name, &type, &keys)) return nullptr;
  auto* engine = engine_of(core);
  if (engine == nullptr) return nullptr;
  brumo::PartitionedDataFrame table;
  table.name = name;
  table.df_type = static_cast<brumo::DfType>(type);
  for (Py_ssize_t i = 0; i < PyList_Size(keys); ++i)
    table.pars.push_back(static_cast<int32_t>(PyLong_AsLong(PyList_GetItem(keys, i))));
  if (PyErr_Occurred()) return nullptr;
  engine->add_par_dfs({std::move(table)});
  Py_RETURN_NONE;
}

// partition_keys([(op, value_desc)]) -> ([keys], [consumed]) | ("err!", ...):
// the scan keys that conditions on a partition column choose.
PyObject* partition_keys(PyObject*, PyObject* conds) {
  brumo::PartitionConditions conditions;
  PyObject* consumed = PyList_New(0);
  for (Py_ssize_t i = 0; i < PyList_Size(conds); ++i) {
    PyObject* cond = PyList_GetItem(conds, i);
    auto value = value_from_desc(PyTuple_GetItem(cond, 1));
    if (!value) {
      Py_DECREF(consumed);
      return nullptr;
    }
    auto taken = conditions.add(PyUnicode_AsUTF8(PyTuple_GetItem(cond, 0)), *value);
    if (!taken.ok()) {
      Py_DECREF(consumed);
      return err_to_py(taken.error());
    }
    PyList_Append(consumed, *taken ? Py_True : Py_False);
  }
  PyObject* keys = PyList_New(0);
  for (int32_t k : conditions.keys()) {
    PyObject* n = PyLong_FromLong(k);
    PyList_Append(keys, n);
    Py_DECREF(n);
  }
  return Py_BuildValue("(NN)", keys, consumed);
}

}  // namespace

TESTKIT_FUNCTION(add_par_table, add_par_table, METH_VARARGS, "add_par_table(host_core, name, df_type, [keys])");
TESTKIT_FUNCTION(partition_keys, partition_keys, METH_O, "partition_keys([(op, value_desc)]) -> ([keys], [consumed])");
TESTKIT_FUNCTION(set_expr_var, set_expr_var, METH_VARARGS, "set_expr_var(host_core, name, expr_desc)");
TESTKIT_FUNCTION(set_fast_paths, set_fast_paths, METH_O, "set_fast_paths(on)");
TESTKIT_FUNCTION(eval_plan, eval_plan, METH_VARARGS, "eval_plan(host_core, source) -> (type, plan text | None)");

}  // namespace corehost_testkit
