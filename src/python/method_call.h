// The shared calling sequence of every HostCore method: bind the arguments,
// hold a claim on the object for the call, run the body, and turn any C++
// failure that escapes the body into the internal-failure exception. Log
// records are handed to Python on the way in and out: no engine lock is held
// there.
#pragma once

#include <exception>
#include <new>
#include <vector>

#include "python/exceptions.h"
#include "python/log_bridge.h"
#include "python/py_host_core.h"

namespace corehost_py {

struct BorrowClaim {
  explicit BorrowClaim(PyHostCore* self) : self_(self) { self_->borrow_count.fetch_add(1); }
  ~BorrowClaim() { self_->borrow_count.fetch_sub(1); }
  BorrowClaim(const BorrowClaim&) = delete;
  BorrowClaim& operator=(const BorrowClaim&) = delete;

 private:
  PyHostCore* self_;
};

template <typename Fn>
PyObject* guard_entry(const char* what, Fn&& fn) {
  LogDeliveryScope deliver_logs;
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_failure(e.what());
  } catch (...) {
    return raise_internal_failure(std::string("unknown failure in ") + what);
  }
}

// Method of form "args": fast call with keywords.
template <const char* Callee, const ParamSpec* Params, size_t NParams, MethodBody Body>
PyObject* call_with_args(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard_entry(Callee, [&]() -> PyObject* {
    std::vector<PyObject*> slots;
    if (!bind_args(Callee, std::span<const ParamSpec>(Params, NParams), args, PyVectorcall_NARGS(nargs), kwnames,
                   slots)) {
      return nullptr;
    }
    auto* obj = reinterpret_cast<PyHostCore*>(self);
    BorrowClaim claim(obj);
    return Body(obj, std::span<PyObject* const>(slots.data(), slots.size()));
  });
}

// Method of form "none": the host refuses arguments itself.
template <const char* Callee, MethodBody Body>
PyObject* call_without_args(PyObject* self, PyObject*) {
  return guard_entry(Callee, [&]() -> PyObject* {
    auto* obj = reinterpret_cast<PyHostCore*>(self);
    BorrowClaim claim(obj);
    return Body(obj, {});
  });
}

}  // namespace corehost_py
