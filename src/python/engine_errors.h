// Raising engine errors as the module's exceptions.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>

namespace corehost_py {

// "Not yet implemented '<what>'" as BrumoError; returns nullptr.
PyObject* raise_not_yet_implemented(std::string_view what);

}  // namespace corehost_py
