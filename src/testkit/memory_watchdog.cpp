// The memory watchdog for the tests: its checks over a list of usages, its
// thread body run in place, and a watchdog thread with any limit.
#include <unistd.h>

#include <vector>

#include "engine/engine_thread.h"
#include "net/jobs/memory_watchdog.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

const char* action_name(brumo::MemoryVerdict::Action action) {
  switch (action) {
    case brumo::MemoryVerdict::Action::Quiet: return "quiet";
    case brumo::MemoryVerdict::Action::Approaching: return "approaching";
    case brumo::MemoryVerdict::Action::OverOnce: return "over";
    case brumo::MemoryVerdict::Action::Exit: return "exit";
  }
  return "?";
}

// watchdog_checks(limit, [usage, ...]) -> [(action, text)]: one watchdog's
// consecutive checks.
PyObject* watchdog_checks(PyObject*, PyObject* args) {
  double limit = 0;
  PyObject* usages;
  if (!PyArg_ParseTuple(args, "dO!", &limit, &PyList_Type, &usages)) return nullptr;
  brumo::MemoryCheck state(limit);
  PyObject* out = PyList_New(0);
  if (out == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(usages); ++i) {
    const double usage = PyFloat_AsDouble(PyList_GET_ITEM(usages, i));
    if (usage == -1.0 && PyErr_Occurred()) {
      Py_DECREF(out);
      return nullptr;
    }
    auto verdict = state.check(usage);
    PyObject* row = Py_BuildValue("(ss)", action_name(verdict.action), verdict.text.c_str());
    if (row == nullptr || PyList_Append(out, row) != 0) {
      Py_XDECREF(row);
      Py_DECREF(out);
      return nullptr;
    }
    Py_DECREF(row);
  }
  return out;
}

// watchdog_run(pid, limit): the thread body on the calling thread; returns
// once the process is not found (or never, or ends the process).
PyObject* watchdog_run(PyObject*, PyObject* args) {
  unsigned int pid = 0;
  double limit = 0;
  if (!PyArg_ParseTuple(args, "Id", &pid, &limit)) return nullptr;
  Py_BEGIN_ALLOW_THREADS
  brumo::memory_watchdog(pid, limit);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// watchdog_start(limit): a watchdog thread over this process.
PyObject* watchdog_start(PyObject*, PyObject* args) {
  double limit = 0;
  if (!PyArg_ParseTuple(args, "d", &limit)) return nullptr;
  const auto pid = static_cast<uint32_t>(getpid());
  if (!brumo::spawn_engine_thread([pid, limit] { brumo::memory_watchdog(pid, limit); })) {
    PyErr_SetString(PyExc_RuntimeError, "failed to spawn thread");
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

TESTKIT_FUNCTION(watchdog_checks, watchdog_checks, METH_VARARGS, "watchdog_checks(limit, usages) -> [(action, text)]");
TESTKIT_FUNCTION(watchdog_run, watchdog_run, METH_VARARGS, "watchdog_run(pid, limit)");
TESTKIT_FUNCTION(watchdog_start, watchdog_start, METH_VARARGS, "watchdog_start(limit)");

}  // namespace corehost_testkit
