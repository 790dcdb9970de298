// One table-driven binder for the arguments of every HostCore method and of
// the constructor: binds positional and keyword arguments to the declared
// parameters with the host's exact TypeError texts, then extracts typed
// values, attaching "while processing '<name>'" to any extraction error.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corehost_py {

struct ParamSpec {
  const char* name;
  bool has_default;
};

// Binds `args` (the fast-call vector and the keyword-name tuple) to `params`.
// `slots` receives one borrowed reference per parameter (nullptr when the
// parameter was not given). `callee` is the name used in errors, e.g.
// "HostCore.eval()". Returns false with a TypeError set on failure.
bool bind_args(const char* callee, std::span<const ParamSpec> params, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames, std::vector<PyObject*>& slots);

// The same for tp_new's tuple and dictionary.
bool bind_tuple_args(const char* callee, std::span<const ParamSpec> params, PyObject* args, PyObject* kwargs,
                     std::vector<PyObject*>& slots);

// Typed extraction. Each returns nullopt with the error set and the note
// "while processing '<param>'" attached.
std::optional<std::string> extract_text(PyObject* value, const char* param);
std::optional<bool> extract_flag(PyObject* value, const char* param);
std::optional<uint64_t> extract_u64(PyObject* value, const char* param);
std::optional<int64_t> extract_i64(PyObject* value, const char* param);
std::optional<int32_t> extract_i32(PyObject* value, const char* param);
std::optional<double> extract_f64(PyObject* value, const char* param);
std::optional<std::vector<std::string>> extract_text_list(PyObject* value, const char* param);
// A list or list subclass, checked but not converted (items convert later).
bool check_list(PyObject* value, const char* param);

}  // namespace corehost_py
