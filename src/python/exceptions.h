// The module's exception classes: seven that engine errors reach Python as,
// and the internal-failure class for broken invariants.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

namespace corehost_py {

enum class ExcKind {
  BrumoError,
  BrumoParseError,
  BrumoEvalError,
  PartitionError,
  TypeMismatchError,
  NameError,
  SerializationError,
};

inline constexpr ExcKind kAllExcKinds[] = {
    ExcKind::BrumoError,        ExcKind::BrumoParseError, ExcKind::BrumoEvalError,
    ExcKind::PartitionError,    ExcKind::TypeMismatchError, ExcKind::NameError,
    ExcKind::SerializationError,
};

// The attribute name of the class on the module ("BrumoError", ...).
const char* exc_attr_name(ExcKind kind);

// Borrowed reference to the class, created on first use; nullptr with the
// error indicator set when creation fails.
PyObject* exc_class(ExcKind kind);

// Makes the module name the classes carry, "brumo", resolve to them: a
// module of that name in sys.modules whose attributes are the seven
// classes, so that pickle (which finds a class by its module and name)
// can carry an engine error to another process. A "brumo" module that is
// not ours is left alone. Returns false with the error set on failure.
bool register_class_module();

// The internal-failure class: derived from BaseException so that a handler
// for Exception does not swallow a broken invariant. It is not a module
// attribute.
PyObject* internal_failure_class();

// Raises the internal-failure exception with `message`; returns nullptr so
// entry points can `return raise_internal_failure(...)`.
PyObject* raise_internal_failure(std::string_view message);

}  // namespace corehost_py
