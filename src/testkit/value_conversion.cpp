// The binding's value conversions, seen from Python.
#include "python/value_conversion.h"
#include "testkit/testkit.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

// to_value(obj) -> (type name, display text) of the engine value.
PyObject* to_value(PyObject*, PyObject* obj) {
  // The early return relies on the conversion having set a Python exception, because a null result
  // without one makes the interpreter raise SystemError.
  auto value = corehost_py::ombra_from_py_bound(obj);
  if (!value) return nullptr;
  // Both texts are held in locals so that their c_str pointers stay valid while Py_BuildValue
  // copies them.
  const std::string type = brumo::type_name(*value);
  const std::string text = value->fmt();
  return Py_BuildValue("(ss)", type.c_str(), text.c_str());
}

// roundtrip(obj) -> the object converted into a value and back.
PyObject* roundtrip(PyObject*, PyObject* obj) {
  auto value = corehost_py::ombra_from_py_bound(obj);
  if (!value) return nullptr;
  return corehost_py::ombra_to_py(*value);
}

// Named engine values, to see how each variant reaches Python.
brumo::OmbraObj sample(const std::string& name, long long n) {
  using brumo::OmbraObj;
  // The narrowing casts keep the low bits, so a count out of range wraps: u8 with n = 300 gives
  // 44, and i16 with n = 40000 gives -25536.
  if (name == "u8") return OmbraObj::u8(static_cast<uint8_t>(n));
  if (name == "i16") return OmbraObj::i16(static_cast<int16_t>(n));
  if (name == "i32") return OmbraObj::i32(static_cast<int32_t>(n));
  if (name == "i64") return OmbraObj::i64(n);
  // n counts tenths here, which lets an integer argument reach a fraction: n = 15 gives 1.5f.
  if (name == "f32") return OmbraObj::f32(static_cast<float>(n) / 10.0f);
  if (name == "date") return OmbraObj::date(static_cast<int32_t>(n));
  if (name == "date64") return OmbraObj::date(static_cast<int32_t>(n));
  if (name == "time") return OmbraObj::time(n);
  if (name == "datetime") return OmbraObj::datetime(n);
  if (name == "timestamp") return OmbraObj::timestamp(n);
  if (name == "duration") return OmbraObj::duration(n);
  if (name == "string") return OmbraObj::string("abc");
  if (name == "symbol") return OmbraObj::symbol("abc");
  if (name == "err") return OmbraObj::err("boom");
  if (name == "list_err") return OmbraObj::list({OmbraObj::i64(1), OmbraObj::err("inner")});
  // Two return boxes around one integer, so the way back to Python has to deal with a return
  // inside a return.
  if (name == "return") return OmbraObj::ret(OmbraObj::ret(OmbraObj::i64(n)));
  if (name == "matrix") return OmbraObj::matrix(brumo::Matrix{1, 2, {1.0, 2.0}});
  // An unknown name ends up here too, so a misspelt kind yields the null value and no error.
  return OmbraObj::null();
}

// from_value(kind, n) -> the Python object for an engine value.
PyObject* from_value(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  long long n = 0;
  // n may be left out and is then 0; an int too large for long long raises OverflowError.
  if (!PyArg_ParseTuple(args, "s|L", &kind, &n)) return nullptr;
  return corehost_py::ombra_to_py(sample(kind, n));
}

}  // namespace

TESTKIT_FUNCTION(to_value, to_value, METH_O, "to_value(obj) -> (type name, display)");
TESTKIT_FUNCTION(roundtrip, roundtrip, METH_O, "roundtrip(obj) -> obj converted there and back");
TESTKIT_FUNCTION(from_value, from_value, METH_VARARGS, "from_value(kind, n) -> Python object");

}  // namespace corehost_testkit
