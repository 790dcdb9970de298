/*
 * Creates the exception classes on demand, one PyOnceCell per kind, and raises internal failures.
 * BrumoError derives from RuntimeError and is the base of the other kinds, so asking for any of
 * them creates it first. The classes are also gathered in a module object named "brumo", which
 * register_class_module enters in sys.modules. InternalFailure stands apart under BaseException,
 * so "except Exception" does not catch it.
 */
#include "python/exceptions.h"

#include <string>

#include "python/py_once_cell.h"

namespace corehost_py {

// The name serves both as the class name after "brumo." and as the attribute in the class module,
// so the two stay equal.
const char* exc_attr_name(ExcKind kind) {
  switch (kind) {
    case ExcKind::BrumoError: return "BrumoError";
    case ExcKind::BrumoParseError: return "BrumoParseError";
    case ExcKind::BrumoEvalError: return "BrumoEvalError";
    case ExcKind::PartitionError: return "PartitionError";
    case ExcKind::TypeMismatchError: return "TypeMismatchError";
    case ExcKind::NameError: return "NameError";
    case ExcKind::SerializationError: return "SerializationError";
  }
  return "BrumoError";
}

namespace {

// Indexed by the enumerator's number, which must therefore stay below the length of kAllExcKinds.
PyOnceCell exc_cells[std::size(kAllExcKinds)];
PyOnceCell internal_failure_cell;

// A new exception class whose qualified name puts it in the "brumo" module.
PyObject* new_exception_class(const std::string& qualified, PyObject* base) {
  PyObject* cls = PyErr_NewException(qualified.c_str(), base, nullptr);
  if (cls != nullptr) return cls;
  // Replace the host's error with an internal failure that carries it.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string message = "Failed to initialize new exception type.";
  if (value != nullptr) {
    if (PyObject* text = PyObject_Str(value)) {
      // If the text cannot be read, the message keeps its first sentence alone, and the error from
      // reading it is cleared below.
      if (const char* utf8 = PyUnicode_AsUTF8(text)) message += std::string(" ") + utf8;
      Py_DECREF(text);
    }
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  raise_internal_failure(message);
  return nullptr;
}

}  // namespace

PyObject* exc_class(ExcKind kind) {
  const auto index = static_cast<size_t>(kind);
  return exc_cells[index].get_or_init([kind]() -> PyObject* {
    PyObject* base = PyExc_RuntimeError;
    if (kind != ExcKind::BrumoError) {
      // The nested call uses BrumoError's own cell, not the one being filled, and goes no deeper
      // because BrumoError skips this branch.
      base = exc_class(ExcKind::BrumoError);
      if (base == nullptr) return nullptr;
    }
    return new_exception_class(std::string("brumo.") + exc_attr_name(kind), base);
  });
}

namespace {

PyOnceCell class_module_cell;

PyObject* class_module() {
  return class_module_cell.get_or_init([]() -> PyObject* {
    PyObject* module = PyModule_New("brumo");
    if (module == nullptr) return nullptr;
    if (PyModule_AddStringConstant(module, "__doc__",
                                   "The exception classes of the corehost module, under the module name they carry.") < 0) {
      Py_DECREF(module);
      return nullptr;
    }
    for (ExcKind kind : kAllExcKinds) {
      PyObject* cls = exc_class(kind);
      // PyModule_AddObjectRef takes its own reference, so the one behind cls is left untouched.
      if (cls == nullptr || PyModule_AddObjectRef(module, exc_attr_name(kind), cls) < 0) {
        Py_DECREF(module);
        return nullptr;
      }
    }
    return module;
  });
}

}  // namespace

bool register_class_module() {
  PyObject* module = class_module();
  if (module == nullptr) return false;
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* present = PyDict_GetItemString(modules, "brumo");
  // An entry already under this name is kept and counts as success, even if it is a different
  // module.
  if (present != nullptr) return true;
  return PyDict_SetItemString(modules, "brumo", module) == 0;
}

PyObject* internal_failure_class() {
  return internal_failure_cell.get_or_init([]() -> PyObject* {
    return PyErr_NewExceptionWithDoc(
        "corehost.InternalFailure",
        "An invariant of the corehost module was broken; this is a bug, not a user error.",
        PyExc_BaseException, nullptr);
  });
}

// Returns nullptr on every path, so callers can return the call itself. If the class or the text
// cannot be made, that error is the one left set.
PyObject* raise_internal_failure(std::string_view message) {
  PyObject* cls = internal_failure_class();
  if (cls == nullptr) return nullptr;
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return nullptr;
  PyErr_SetObject(cls, text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace corehost_py
