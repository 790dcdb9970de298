// A process-wide cell for a Python object, filled once and kept until the
// process ends. A thread that has to wait for another thread's creation
// gives up the interpreter lock while waiting, so two threads that first use
// the cell at once neither deadlock nor create the object twice.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <mutex>

namespace corehost_py {

class PyOnceCell {
 public:
  // Returns a borrowed reference to the cell's object, calling `make` (with the
  // interpreter lock held) on first use. `make` returns a new reference or
  // nullptr with the error indicator set; a failed creation leaves the cell
  // empty so a later call may try again.
  template <typename Make>
  PyObject* get_or_init(Make make) {
    if (PyObject* ready = value_.load(std::memory_order_acquire)) return ready;
    PyObject* err_type = nullptr;
    PyObject* err_value = nullptr;
    PyObject* err_tb = nullptr;
    Py_BEGIN_ALLOW_THREADS
    std::lock_guard<std::mutex> guard(mutex_);
    if (value_.load(std::memory_order_acquire) == nullptr) {
      PyGILState_STATE gil = PyGILState_Ensure();
      PyObject* made = make();
      if (made == nullptr) PyErr_Fetch(&err_type, &err_value, &err_tb);
      value_.store(made, std::memory_order_release);
      PyGILState_Release(gil);
    }
    Py_END_ALLOW_THREADS
    PyObject* ready = value_.load(std::memory_order_acquire);
    if (ready == nullptr) {
      if (err_type != nullptr) {
        PyErr_Restore(err_type, err_value, err_tb);
      } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "initialisation failed in another thread");
      }
    }
    return ready;
  }

 private:
  std::mutex mutex_;
  std::atomic<PyObject*> value_{nullptr};
};

}  // namespace corehost_py
