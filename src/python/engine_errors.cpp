/*
 * Builds the engine's error value and raises it through the shared to_py_err conversion.
 */
#include "python/engine_errors.h"

#include "python/value_conversion.h"

namespace corehost_py {

PyObject* raise_not_yet_implemented(std::string_view what) {
  return to_py_err(brumo::BrumoErr::NotYetImplemented(std::string(what))).raise();
}

}  // namespace corehost_py
