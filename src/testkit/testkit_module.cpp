#include "testkit/testkit.h"

#include "python/exceptions.h"

namespace corehost_testkit {

std::vector<PyMethodDef>& registry() {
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
  corehost_testkit::module_def.m_methods = methods.data();
  // Errors raised through the binding's code must be corehost's own classes.
  PyObject* corehost = PyImport_ImportModule("corehost");
  if (corehost == nullptr) return nullptr;
  const bool adopted = corehost_py::adopt_exception_classes(corehost);
  Py_DECREF(corehost);
  if (!adopted) return nullptr;
  return PyModule_Create(&corehost_testkit::module_def);
}
