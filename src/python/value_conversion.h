// The one conversion of Python objects into engine values, the one
// conversion back, and the mapping of engine errors onto the module's
// exception classes. All run with the interpreter lock held, except that a
// PendingError may be built without it.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "python/exceptions.h"
#include "value/ombra_obj.h"

namespace corehost_py {

// Python object -> value; nullopt with the Python error set on failure.
std::optional<brumo::OmbraObj> ombra_from_py_bound(PyObject* obj);

// Value -> new Python object; nullptr with the error set on failure.
PyObject* ombra_to_py(const brumo::OmbraObj& value);

// An engine error on its way to Python: its class and text. Building one
// touches no Python object, so it can happen with the lock given up.
struct PendingError {
  ExcKind kind;
  std::string message;
  // Raises it; returns nullptr.
  PyObject* raise() const;
};

PendingError to_py_err(const brumo::BrumoErr& err);

}  // namespace corehost_py
