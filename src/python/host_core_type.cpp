#include "python/host_core_type.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "engine/host_core.h"
#include "python/exceptions.h"
#include "python/py_once_cell.h"

namespace corehost_py {

namespace {

struct PyHostCore {
  PyObject_HEAD
  std::shared_ptr<brumo::HostCore> engine;
  uint32_t creator_pid;
  std::atomic<int64_t> borrow_count;
};

PyObject* host_core_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"debug", "lazy", "tarvik", "job_interval", "memory_limit", nullptr};
  PyObject* debug = Py_False;
  PyObject* lazy = Py_False;
  PyObject* tarvik = Py_False;
  unsigned long long job_interval = 0;
  double memory_limit = 0.0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!O!O!Kd", const_cast<char**>(keywords), &PyBool_Type,
                                   &debug, &PyBool_Type, &lazy, &PyBool_Type, &tarvik, &job_interval,
                                   &memory_limit)) {
    return nullptr;
  }
  std::shared_ptr<brumo::HostCore> engine;
  try {
    engine = std::make_shared<brumo::HostCore>();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  engine->debug = debug == Py_True;
  engine->lazy = lazy == Py_True;
  engine->tarvik = tarvik == Py_True;
  engine->job_interval = job_interval;
  if (memory_limit > 0) engine->memory_limit = memory_limit < 1024.0 ? 1024.0 : memory_limit;

  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* obj = reinterpret_cast<PyHostCore*>(self);
  new (&obj->engine) std::shared_ptr<brumo::HostCore>(std::move(engine));
  obj->creator_pid = static_cast<uint32_t>(getpid());
  new (&obj->borrow_count) std::atomic<int64_t>(0);
  return self;
}

void host_core_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyHostCore*>(self);
  obj->engine.~shared_ptr();
  obj->borrow_count.~atomic();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

const char kHostCoreDoc[] =
    "HostCore(debug=False, lazy=False, tarvik=False, job_interval=0, memory_limit=0.0)\n--\n\n"
    "The brumo evaluation engine, mirroring the engine type of the same name.";

PyType_Slot host_core_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(host_core_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(host_core_dealloc)},
    {Py_tp_doc, const_cast<char*>(kHostCoreDoc)},
    {0, nullptr},
};

PyType_Spec host_core_spec = {
    "corehost.HostCore",
    sizeof(PyHostCore),
    0,
    Py_TPFLAGS_DEFAULT,
    host_core_slots,
};

PyOnceCell host_core_cell;

}  // namespace

PyObject* host_core_type() {
  return host_core_cell.get_or_init([]() -> PyObject* { return PyType_FromSpec(&host_core_spec); });
}

}  // namespace corehost_py
