// The corehost extension module: one execution step that places the seven
// exception classes and the HostCore class on the module (and the classes
// under the module name they carry, so that they pickle), after fixing
// Arrow's choice of memory pool while no engine thread exists yet. Nothing
// else runs at import; engines, tables and threads come with the first
// HostCore.
#include "frame/column/memory_pool_choice.h"
#include "python/exceptions.h"
#include "python/host_core_type.h"

namespace corehost_py {
namespace {

int module_exec(PyObject* module) {
  brumo::frame::pin_default_memory_pool();
  for (ExcKind kind : kAllExcKinds) {
    PyObject* cls = exc_class(kind);
    if (cls == nullptr) return -1;
    if (PyModule_AddObjectRef(module, exc_attr_name(kind), cls) < 0) return -1;
  }
  if (!register_class_module()) return -1;
  PyObject* type = host_core_type();
  if (type == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "HostCore", type) < 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "corehost",
    "The corehost module: registers the HostCore class and all custom exception types.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace corehost_py

PyMODINIT_FUNC PyInit_corehost(void) { return PyModuleDef_Init(&corehost_py::module_def); }
