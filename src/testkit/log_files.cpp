// Log-file helpers: the tick counters that file handles advance and that
// the q log replay reads.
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

// log_set_tick_count(engine, index, value) -> int | None out of range
PyObject* log_set_tick_count(PyObject*, PyObject* args) {
  PyObject* capsule;
  unsigned long long index;
  long long value;
  if (!PyArg_ParseTuple(args, "OKL", &capsule, &index, &value)) return nullptr;
  auto* engine =
      static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, "corehost_testkit.HostCore"));
  if (engine == nullptr) return nullptr;
  auto count = (*engine)->set_tick_count(index, value);
  if (!count.ok()) Py_RETURN_NONE;
  return PyLong_FromLongLong(*count);
}

}  // namespace

TESTKIT_FUNCTION(log_tick_count, log_tick_count, METH_VARARGS, "log_tick_count(engine, index) -> int | None");
TESTKIT_FUNCTION(log_set_tick_count, log_set_tick_count, METH_VARARGS,
                 "log_set_tick_count(engine, index, value) -> int | None");
