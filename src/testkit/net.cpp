// Network helpers whose results are awkward to reach through a socket.
#include "net/colour_codes.h"
#include "net/connection_close.h"
#include "testkit/testkit.h"

namespace {

// net_retry_pause(retry) -> seconds before that retry of an on-disconnect
// callback.
PyObject* net_retry_pause(PyObject*, PyObject* arg) {
  long long retry = PyLong_AsLongLong(arg);
  if (retry == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLongLong(brumo::callback_retry_pause(retry));
}

// net_strip_colours(text) -> the text without terminal colour sequences.
PyObject* net_strip_colours(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
  if (text == nullptr) return nullptr;
  std::string out = brumo::strip_colour_codes(std::string_view(text, static_cast<size_t>(size)));
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

}  // namespace

TESTKIT_FUNCTION(net_retry_pause, net_retry_pause, METH_O, "net_retry_pause(retry) -> seconds");
TESTKIT_FUNCTION(net_strip_colours, net_strip_colours, METH_O, "net_strip_colours(text) -> text");
