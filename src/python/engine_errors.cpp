#include "python/engine_errors.h"

#include <string>

#include "python/exceptions.h"

namespace corehost_py {

namespace {

PyObject* raise_brumo_error(const std::string& message) {
  PyObject* cls = exc_class(ExcKind::BrumoError);
  if (cls == nullptr) return nullptr;
  PyErr_SetString(cls, message.c_str());
  return nullptr;
}

}  // namespace

PyObject* raise_not_yet_implemented(std::string_view what) {
  return raise_brumo_error("Not yet implemented '" + std::string(what) + "'");
}

PyObject* raise_handle_out_of_range(uint64_t number, uint64_t limit) {
  return raise_brumo_error("Handle number " + std::to_string(number) + " out of range, allowed range is 0.." +
                           std::to_string(limit));
}

}  // namespace corehost_py
