// corehost_testkit: a test-only extension that exposes engine internals
// (tokens, trees, value displays, ...) to the pytest suite. It is built only
// with COREHOST_TESTKIT=ON and is never part of the corehost module.
//
// Each area registers its functions from its own file:
//   TESTKIT_FUNCTION(lex, testkit_lex, METH_VARARGS, "lex(text) -> tokens");
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

namespace corehost_testkit {

std::vector<PyMethodDef>& registry();

struct Registrar {
  Registrar(const char* name, PyCFunction fn, int flags, const char* doc) {
    registry().push_back(PyMethodDef{name, fn, flags, doc});
  }
};

}  // namespace corehost_testkit

#define TESTKIT_FUNCTION(name, fn, flags, doc)                                  \
  static ::corehost_testkit::Registrar testkit_registrar_##name(                \
      #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)), flags, doc)
