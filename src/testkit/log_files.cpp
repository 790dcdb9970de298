// Log-file helpers: the tick counters that file handles advance.
#include "engine/host_core.h"
#include "testkit/testkit.h"

namespace {

// log_tick_count(engine, index) -> int | None for an index out of range
PyObject* log_tick_count(PyObject*, PyObject* args) {
  PyObject* capsule;
  unsigned long long index;
  if (!PyArg_ParseTuple(args, "OK", &capsule, &index)) return nullptr;
  auto* engine =
      static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, "corehost_testkit.HostCore"));
  if (engine == nullptr) return nullptr;
  auto count = (*engine)->get_tick_count(index);
  if (!count.ok()) Py_RETURN_NONE;
  return PyLong_FromLongLong(*count);
}

}  // namespace

TESTKIT_FUNCTION(log_tick_count, log_tick_count, METH_VARARGS, "log_tick_count(engine, index) -> int | None");
