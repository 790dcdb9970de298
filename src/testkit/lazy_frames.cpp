// Test-kit functions for running plans: collecting a plan built from a
// description, and putting a plan into an engine's variable.
#include <cstring>

#include "frame/expr/lazy_frame.h"
#include "python/py_host_core.h"
#include "python/value_conversion.h"
#include "testkit/frame_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

// lazy_collect(plan_desc) -> polars DataFrame | ("err!", variant, message)
PyObject* lazy_collect(PyObject*, PyObject* desc) {
  auto plan = plan_from(desc);
  if (!plan) return nullptr;
  auto df = plan->collect();
  if (!df.ok()) return err_to_py(df.error());
  return corehost_py::ombra_to_py(brumo::OmbraObj::data_frame(*df));
}

// set_lazy_var(host_core, name, plan_desc): the variable holds the plan.
PyObject* set_lazy_var(PyObject*, PyObject* args) {
  PyObject* core = nullptr;
  const char* name = nullptr;
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "OsO", &core, &name, &desc)) return nullptr;
  if (std::strcmp(Py_TYPE(core)->tp_name, "corehost.HostCore") != 0) {
    PyErr_SetString(PyExc_TypeError, "expected a corehost.HostCore");
    return nullptr;
  }
  auto plan = plan_from(desc);
  if (!plan) return nullptr;
  // The module's own object layout: both extensions compile the same header.
  auto* host = reinterpret_cast<corehost_py::PyHostCore*>(core);
  host->engine->set_var(name, brumo::OmbraObj::lazy_frame(*plan));
  Py_RETURN_NONE;
}

}  // namespace

TESTKIT_FUNCTION(lazy_collect, lazy_collect, METH_O, "lazy_collect(plan_desc) -> polars DataFrame or error");
TESTKIT_FUNCTION(set_lazy_var, set_lazy_var, METH_VARARGS, "set_lazy_var(host_core, name, plan_desc)");

}  // namespace corehost_testkit
