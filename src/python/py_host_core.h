// The Python object of the HostCore class and the calling convention shared
// by its methods.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/host_core.h"
#include "python/arg_binder.h"

namespace corehost_py {

struct PyHostCore {
  PyObject_HEAD
  std::shared_ptr<brumo::HostCore> engine;
  uint32_t creator_pid;
  std::atomic<int64_t> borrow_count;
};

// Raises the fork RuntimeError when called from a process other than the
// creating one; returns false then.
bool check_fork_safety(const PyHostCore* self);

// A method body: receives the object and the bound arguments (borrowed, one
// per declared parameter, nullptr when omitted); extracts, checks the process,
// calls the engine and returns a new reference or nullptr with an error set.
using MethodBody = PyObject* (*)(PyHostCore* self, std::span<PyObject* const> args);

// The method table of the class, terminated by a zeroed entry.
PyMethodDef* host_core_method_table();

}  // namespace corehost_py
