/*
 * Gathers the method entries that the registrars add during static initialization and, on import,
 * closes the table and hands it to Python as the corehost_testkit module.
 */
#include "testkit/testkit.h"

namespace corehost_testkit {

std::vector<PyMethodDef>& registry() {
  // Built on the first call, so registrars in other files can add entries whatever order their
  // statics run in.
  static std::vector<PyMethodDef> methods;
  return methods;
}

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "corehost_testkit", "Engine internals for the corehost test suite.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace corehost_testkit

PyMODINIT_FUNC PyInit_corehost_testkit(void) {
  auto& methods = corehost_testkit::registry();
  if (methods.empty() || methods.back().ml_name != nullptr) methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  // Python keeps this pointer, so the vector must not grow afterwards.
  corehost_testkit::module_def.m_methods = methods.data();
  return PyModule_Create(&corehost_testkit::module_def);
}
