/*
 * Turns the arguments of a Python call into C++ values in two stages. A bind function resets the
 * slots, lays positional arguments into them by position, then keywords by name, and last looks
 * for required parameters still empty; this order lets a filled slot reveal a duplicate. The
 * extract functions then convert one value each. They do not test for nullptr, so the slot of an
 * omitted optional parameter has to be handled before them. Both stages report failure through the
 * return value, with a Python exception left set.
 */
#include "python/arg_binder.h"

#include <cstring>

#include "python/py_ref.h"

namespace corehost_py {

namespace {

std::string quoted(const char* name) { return std::string("'") + name + "'"; }

// 'a' / 'a' and 'b' / 'a', 'b' and 'c'
std::string join_missing(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += quoted(names[i]);
  }
  return out;
}

// Returns false in both cases, so a bind function can return the call itself. With three
// parameters, one of them defaulted, and four values the text reads "takes from 2 to 3 positional
// arguments but 4 were given".
bool too_many_positional(const char* callee, std::span<const ParamSpec> params, Py_ssize_t given) {
  size_t required = 0;
  for (const auto& p : params) required += p.has_default ? 0 : 1;
  const char* verb = given == 1 ? "was" : "were";
  if (required == params.size()) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", callee, params.size(), given,
                 verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", callee, required,
                 params.size(), given, verb);
  }
  return false;
}

// Matches a keyword name against the parameters: the identical object first,
// then by text, as the host does.
Py_ssize_t find_param(std::span<const ParamSpec> params, PyObject* key) {
  Py_ssize_t size = 0;
  // A str can fail here too, for instance one holding a lone surrogate. That error is dropped and
  // the key counts as unknown, so place_keyword raises its TypeError instead.
  const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return -1;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // Comparing lengths first keeps memcmp inside both texts and stops a key with an embedded NUL
    // from matching a shorter name.
    if (std::strlen(params[i].name) == static_cast<size_t>(size) && std::memcmp(params[i].name, text, size) == 0) {
      return static_cast<Py_ssize_t>(i);
    }
  }
  return -1;
}

bool place_keyword(const char* callee, std::span<const ParamSpec> params, PyObject* key, PyObject* value,
                   std::vector<PyObject*>& slots) {
  Py_ssize_t index = find_param(params, key);
  if (index < 0) {
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", callee, key);
    return false;
  }
  // A filled slot means a positional argument or an earlier keyword got here first: with
  // parameters a and b, the call f(1, a=2) finds slot 0 taken.
  if (slots[index] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", callee, params[index].name);
    return false;
  }
  slots[index] = value;
  return true;
}

// Must run after all placing is done. Omitted parameters with a default stay nullptr and are not
// reported.
bool check_required(const char* callee, std::span<const ParamSpec> params, const std::vector<PyObject*>& slots) {
  std::vector<const char*> missing;
  for (size_t i = 0; i < params.size(); ++i) {
    if (slots[i] == nullptr && !params[i].has_default) missing.push_back(params[i].name);
  }
  if (missing.empty()) return true;
  std::string names = join_missing(missing);
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", callee, missing.size(),
               missing.size() == 1 ? "argument" : "arguments", names.c_str());
  return false;
}

// Attaches the note to the error being raised, keeping its class and text.
void add_param_note(const char* param) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  // Fetching clears the pending error, so add_note can be called cleanly; normalizing turns the
  // value into a real exception instance that has the method.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    PyRef note(PyUnicode_FromFormat("while processing '%s'", param));
    if (note) {
      PyRef added(PyObject_CallMethod(value, "add_note", "O", note.get()));
      // A note that cannot be added is dropped, so the original error still reaches the caller.
      if (!added) PyErr_Clear();
    } else {
      PyErr_Clear();
    }
  }
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  // Takes over the three references obtained from PyErr_Fetch, so none is released here.
  PyErr_Restore(type, value, tb);
}

// Needs a Python error already set. T cannot be deduced from the arguments, so each caller names
// it.
template <typename T>
std::optional<T> fail_with_note(const char* param) {
  add_param_note(param);
  return std::nullopt;
}

void not_an_instance(PyObject* value, const char* expected) {
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(value)->tp_name, expected);
  }
}

}  // namespace

// The values of keywords follow the positional ones in args, in the order of kwnames: f(1, 2, c=3)
// has nargs 2 and the 3 at args[2]. nargs must be the plain count, without the vectorcall offset
// flag.
bool bind_args(const char* callee, std::span<const ParamSpec> params, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames, std::vector<PyObject*>& slots) {
  slots.assign(params.size(), nullptr);
  // Checked before copying, since slots has room for params.size() entries only.
  if (static_cast<size_t>(nargs) > params.size()) return too_many_positional(callee, params, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      if (!place_keyword(callee, params, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots)) return false;
    }
  }
  return check_required(callee, params, slots);
}

bool bind_tuple_args(const char* callee, std::span<const ParamSpec> params, PyObject* args, PyObject* kwargs,
                     std::vector<PyObject*>& slots) {
  slots.assign(params.size(), nullptr);
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (static_cast<size_t>(nargs) > params.size()) return too_many_positional(callee, params, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its references, so the slots stay valid only while kwargs holds the
    // values.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(callee, params, key, value, slots)) return false;
    }
  }
  return check_required(callee, params, slots);
}

std::optional<std::string> extract_text(PyObject* value, const char* param) {
  if (!PyUnicode_Check(value)) {
    not_an_instance(value, "str");
    return fail_with_note<std::string>(param);
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return fail_with_note<std::string>(param);
  // The explicit length keeps embedded NULs, and the copy outlives the Python object.
  return std::string(text, static_cast<size_t>(size));
}

std::optional<bool> extract_flag(PyObject* value, const char* param) {
  // Accepts True and False only; 0, 1 and other truthy or falsy objects are refused.
  if (!PyBool_Check(value)) {
    not_an_instance(value, "bool");
    return fail_with_note<bool>(param);
  }
  return value == Py_True;
}

std::optional<uint64_t> extract_u64(PyObject* value, const char* param) {
  // Takes ints and objects with __index__, so a float raises TypeError instead of being truncated.
  // A negative number passes this step and fails in the conversion below.
  PyRef index(PyNumber_Index(value));
  if (!index) return fail_with_note<uint64_t>(param);
  unsigned long long out = PyLong_AsUnsignedLongLong(index.get());
  // The largest 64-bit value equals the error marker, so only PyErr_Occurred tells a valid
  // 18446744073709551615 from a failure.
  if (out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_with_note<uint64_t>(param);
  return static_cast<uint64_t>(out);
}

std::optional<int64_t> extract_i64(PyObject* value, const char* param) {
  PyRef index(PyNumber_Index(value));
  if (!index) return fail_with_note<int64_t>(param);
  long long out = PyLong_AsLongLong(index.get());
  if (out == -1 && PyErr_Occurred()) return fail_with_note<int64_t>(param);
  return static_cast<int64_t>(out);
}

std::optional<int32_t> extract_i32(PyObject* value, const char* param) {
  auto wide = extract_i64(value, param);
  // extract_i64 has already attached the note; adding it here would show it twice.
  if (!wide) return std::nullopt;
  // 2147483648 fits the 64-bit step and is stopped here, before the cast could change its value.
  if (*wide < INT32_MIN || *wide > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return fail_with_note<int32_t>(param);
  }
  return static_cast<int32_t>(*wide);
}

std::optional<double> extract_f64(PyObject* value, const char* param) {
  double out = PyFloat_AsDouble(value);
  // -1.0 is also a legitimate result, hence the second test.
  if (out == -1.0 && PyErr_Occurred()) return fail_with_note<double>(param);
  return out;
}

std::optional<std::vector<std::string>> extract_text_list(PyObject* value, const char* param) {
  // A str is a sequence of one-character strs; refuse it rather than split
  // it into characters, and show the one-item list that was likely meant.
  if (PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' takes a list of str, not a str: pass [%R] for a single name", param, value);
    return fail_with_note<std::vector<std::string>>(param);
  }
  // PySequence_Fast alone would take any iterable, so this is what refuses sets and generators.
  if (!PySequence_Check(value)) {
    not_an_instance(value, "Sequence");
    return fail_with_note<std::vector<std::string>>(param);
  }
  // A list or tuple comes back as itself, anything else as a new list; seq keeps the borrowed
  // items below alive.
  PyRef seq(PySequence_Fast(value, "expected a sequence"));
  if (!seq) return fail_with_note<std::vector<std::string>>(param);
  std::vector<std::string> out;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyUnicode_Check(item)) {
      // One wrong item fails the whole list, and the error names the item's type, not its
      // position.
      not_an_instance(item, "str");
      return fail_with_note<std::vector<std::string>>(param);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    if (text == nullptr) return fail_with_note<std::vector<std::string>>(param);
    out.emplace_back(text, static_cast<size_t>(size));
  }
  return out;
}

// Tuples and other sequences are refused, unlike in extract_text_list.
bool check_list(PyObject* value, const char* param) {
  if (PyList_Check(value)) return true;
  not_an_instance(value, "list");
  add_param_note(param);
  return false;
}

}  // namespace corehost_py
