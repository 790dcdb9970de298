// The list and dictionary layouts of the value printer over plain texts.
#include <string>
#include <string_view>
#include <vector>

#include "testkit/testkit.h"
#include "value/collection_layout.h"

namespace corehost_testkit {
namespace {

// Runs the list and dictionary layouts on strings taken straight from Python lists, with no values
// built. Both entry points copy their lists through texts_of, which returns false only with a
// Python error set, and then turn the laid-out text into a str.
bool texts_of(PyObject* list, std::vector<std::string>& out) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "expected a list of str");
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(list, i), &size);
    // Null here means the item is no str or cannot be encoded as UTF-8, such as a lone surrogate;
    // the error is already set.
    if (data == nullptr) return false;
    // Built from pointer and size, so a NUL inside the text does not cut it short.
    out.emplace_back(data, static_cast<size_t>(size));
  }
  return true;
}

PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// list_layout([summary, ...]) -> str
PyObject* list_layout(PyObject*, PyObject* args) {
  PyObject* list;
  if (!PyArg_ParseTuple(args, "O", &list)) return nullptr;
  std::vector<std::string> summaries;
  if (!texts_of(list, summaries)) return nullptr;
  return text_result(brumo::list_layout(summaries));
}

// dict_layout([key, ...], [summary, ...]) -> str
PyObject* dict_layout(PyObject*, PyObject* args) {
  PyObject* key_list;
  PyObject* summary_list;
  if (!PyArg_ParseTuple(args, "OO", &key_list, &summary_list)) return nullptr;
  std::vector<std::string> keys, summaries;
  if (!texts_of(key_list, keys) || !texts_of(summary_list, summaries)) return nullptr;
  // The views point into keys, which must stay alive and unchanged until dict_layout returns.
  std::vector<std::string_view> key_views(keys.begin(), keys.end());
  return text_result(brumo::dict_layout(key_views, summaries));
}

}  // namespace

TESTKIT_FUNCTION(list_layout, list_layout, METH_VARARGS, "list_layout([summary]) -> str");
TESTKIT_FUNCTION(dict_layout, dict_layout, METH_VARARGS, "dict_layout([key], [summary]) -> str");

}  // namespace corehost_testkit
