/*
 * Turns an engine error into a class and a text held as plain C++ data, which raise() later makes
 * the current Python error.
 */
#include "base/credential_mask.h"
#include "python/value_conversion.h"

namespace corehost_py {

using brumo::ErrKind;

PendingError to_py_err(const brumo::BrumoErr& err) {
  ExcKind kind = ExcKind::BrumoError;
  switch (err.kind()) {
    case ErrKind::EvalErr: kind = ExcKind::BrumoEvalError; break;
    case ErrKind::ParserErr: kind = ExcKind::BrumoParseError; break;
    case ErrKind::MismatchedTypeErr:
    case ErrKind::MismatchedArgNumErr:
    case ErrKind::MismatchedArgNumFnErr:
    case ErrKind::MismatchedArgTypeErr: kind = ExcKind::TypeMismatchError; break;
    case ErrKind::NotAbleToDeserializeErr:
    case ErrKind::NotAbleToSerializeErr:
    case ErrKind::DeserializationErr: kind = ExcKind::SerializationError; break;
    case ErrKind::NameErr: kind = ExcKind::NameError; break;
    case ErrKind::MissingParCondErr: kind = ExcKind::PartitionError; break;
    // Kinds without a case keep the base class BrumoError chosen at the start.
    default: break;
  }
  // Whatever path an error took, Python never sees a handle's password.
  return PendingError{kind, brumo::mask_credentials(err.message())};
}

PyObject* PendingError::raise() const {
  PyObject* cls = exc_class(kind);
  if (cls == nullptr) return nullptr;
  // Invalid UTF-8 becomes replacement characters; a strict decode would raise UnicodeDecodeError
  // in place of the engine's error.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;
  // The error indicator takes its own reference, so ours is dropped afterwards.
  PyErr_SetObject(cls, text);
  Py_DECREF(text);
  return nullptr;
}

}  // namespace corehost_py
