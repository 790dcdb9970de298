#include "python/package_zones.h"

#include <string>

#include "base/zones/zone_catalog.h"
#include "python/py_ref.h"

namespace corehost_py {
namespace {

// The package's folder without importing it: importlib finds where it is.
std::string tzdata_zone_root() {
  PyRef util(PyImport_ImportModule("importlib.util"));
  if (!util) return "";
  PyRef module_spec(PyObject_CallMethod(util.get(), "find_spec", "s", "tzdata"));
  if (!module_spec || module_spec.get() == Py_None) return "";
  PyRef locations(PyObject_GetAttrString(module_spec.get(), "submodule_search_locations"));
  if (!locations || locations.get() == Py_None) return "";
  PyRef first(PySequence_GetItem(locations.get(), 0));
  if (!first || !PyUnicode_Check(first.get())) return "";
  const char* text = PyUnicode_AsUTF8(first.get());
  return text == nullptr ? "" : std::string(text) + "/zoneinfo";
}

}  // namespace

void find_package_zones() {
  static bool looked = false;
  if (looked) return;
  looked = true;
  const std::string root = tzdata_zone_root();
  // A failed look-up is no error of the caller's.
  if (PyErr_Occurred()) PyErr_Clear();
  brumo::zones::set_fallback_zone_root(root);
}

}  // namespace corehost_py
