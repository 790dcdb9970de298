// The HostCore Python class.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corehost_py {

// Borrowed reference to the HostCore type object, built on first use.
PyObject* host_core_type();

}  // namespace corehost_py
