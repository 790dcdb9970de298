/*
 * Defines the Python class HostCore: its type object, its construction and its release, plus the
 * check that ties an object to the process that made it. Creation runs from host_core_new into
 * construct, which reads the arguments, configures an engine, starts its two background threads
 * and only then allocates the Python object. That object holds a shared pointer to the engine, the
 * creating process id and a borrow counter. check_fork_safety later compares the stored id with
 * the running process.
 */
#include "python/host_core_type.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "builtins/built_in_table.h"
#include "builtins/system/log_fn_table.h"
#include "engine/log_facade.h"
#include "python/exceptions.h"
#include "python/log_bridge.h"
#include "python/package_zones.h"
#include "python/py_host_core.h"
#include "python/py_once_cell.h"
#include "python/value_conversion.h"

namespace corehost_py {

// A forked child inherits the object's memory but not the engine's threads, since fork copies only
// the calling thread. On a mismatch RuntimeError is set, so a caller that gets false must return
// its error value without touching the engine.
bool check_fork_safety(const PyHostCore* self) {
  const auto current = static_cast<uint32_t>(getpid());
  if (current == self->creator_pid) return true;
  PyErr_Format(PyExc_RuntimeError,
               "HostCore is not fork-safe. Created in PID %u but running in PID %u. Use "
               "multiprocessing.get_context('spawn') instead of 'fork', or create a new HostCore in each child "
               "process.",
               self->creator_pid, current);
  return false;
}

namespace {

// The order here fixes the slot indexes that construct reads: slots[3] is job_interval, for
// instance. Reordering entries means renumbering those reads.
constexpr ParamSpec kConstructorParams[] = {
    {"debug", true}, {"lazy", true}, {"tarvik", true}, {"job_interval", true}, {"memory_limit", true},
};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> slots;
  if (!bind_tuple_args("HostCore.__new__()", kConstructorParams, args, kwargs, slots)) return nullptr;
  bool debug = false;
  bool lazy = false;
  bool tarvik = false;
  uint64_t job_interval = 0;
  double memory_limit = 0.0;
  if (slots[0] != nullptr) {
    auto v = extract_flag(slots[0], "debug");
    if (!v) return nullptr;
    debug = *v;
  }
  if (slots[1] != nullptr) {
    auto v = extract_flag(slots[1], "lazy");
    if (!v) return nullptr;
    lazy = *v;
  }
  if (slots[2] != nullptr) {
    auto v = extract_flag(slots[2], "tarvik");
    if (!v) return nullptr;
    tarvik = *v;
  }
  if (slots[3] != nullptr) {
    auto v = extract_u64(slots[3], "job_interval");
    if (!v) return nullptr;
    job_interval = *v;
  }
  if (slots[4] != nullptr) {
    auto v = extract_f64(slots[4], "memory_limit");
    if (!v) return nullptr;
    memory_limit = *v;
  }

  find_package_zones();
  auto engine = std::make_shared<brumo::HostCore>();
  engine->debug = debug;
  engine->lazy = lazy;
  engine->tarvik = tarvik;
  // Zero, given or by omission, leaves the engine's own interval in place.
  if (job_interval != 0) engine->job_interval = job_interval;
  // A limit below the watchdog's minimum is raised to it; 0, negatives and
  // NaN leave the engine without a limit.
  if (memory_limit > 0) {
    // For example, 512.0 becomes 1024.0, while 2048.0 passes through unchanged.
    if (memory_limit < 1024.0) {
      if (brumo::log_enabled(brumo::LogLevel::Info)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "memory limit %6.2f MB is below minimum 1024 MB, rounding up to 1024 MB", memory_limit);
        brumo::log_info(text);
      }
      memory_limit = 1024.0;
    }
    engine->memory_limit = memory_limit;
  }

  // Logging built-ins first, then the main table: the later table wins a
  // name found in several.
  engine->register_fns(brumo::log_fn_table());
  engine->register_fns(brumo::built_in_fn_table());

  // The engine keeps a reference to itself so its background threads can
  // reach it; it lives until the process ends.
  engine->set_self_ref(engine);
  // Settings and function tables are in place by now, before any engine thread can run.
  if (auto started = engine->spawn_job_thread(); !started.ok()) {
    return to_py_err(started.error()).raise();
  }
  if (auto started = engine->spawn_memory_watchdog(); !started.ok()) {
    return to_py_err(started.error()).raise();
  }

  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  // tp_alloc returns zeroed memory and runs no C++ constructors, so the non-trivial members are
  // built in place.
  auto* obj = reinterpret_cast<PyHostCore*>(self);
  new (&obj->engine) std::shared_ptr<brumo::HostCore>(std::move(engine));
  obj->creator_pid = static_cast<uint32_t>(getpid());
  new (&obj->borrow_count) std::atomic<int64_t>(0);
  return self;
}

// The bridge goes in before the scope, whose entry delivery does nothing until the bridge is open.
// The catch clauses keep C++ exceptions from unwinding into the interpreter's C code.
PyObject* host_core_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  install_log_bridge();
  LogDeliveryScope deliver_logs;
  try {
    return construct(type, args, kwargs);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_failure(e.what());
  } catch (...) {
    return raise_internal_failure("unknown failure in HostCore()");
  }
}

// Mirrors construct: members built by placement new need explicit destructor calls. The type is
// read before the object's memory goes, and its reference is dropped last, because instances of a
// heap type own one.
void host_core_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyHostCore*>(self);
  obj->engine.~shared_ptr();
  obj->borrow_count.~atomic();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// CPython takes the part before the "--" line as the text signature and the rest as the docstring.
const char kHostCoreDoc[] =
    "HostCore(debug=False, lazy=False, tarvik=False, job_interval=0, memory_limit=0.0)\n--\n\n"
    "The brumo evaluation engine, mirroring the engine type of the same name.";

PyOnceCell host_core_cell;

}  // namespace

PyObject* host_core_type() {
  return host_core_cell.get_or_init([]() -> PyObject* {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(host_core_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(host_core_dealloc)},
        {Py_tp_doc, const_cast<char*>(kHostCoreDoc)},
        {Py_tp_methods, host_core_method_table()},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass HostCore.
    static PyType_Spec type_shape = {"corehost.HostCore", sizeof(PyHostCore), 0, Py_TPFLAGS_DEFAULT, slots};
    return PyType_FromSpec(&type_shape);
  });
}

}  // namespace corehost_py
