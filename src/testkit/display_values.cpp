// The value printer, summaries, debug forms and call texts.
#include <memory>
#include <string>
#include <vector>

#include "testkit/display_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/display.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

// Shows values built from descs and lays out call texts. value_text builds one value through
// display_value and returns its three text forms side by side, while format_call works on argument
// texts alone and builds no values.
PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// value_text(desc) -> (fmt, summary, debug)
PyObject* value_text(PyObject*, PyObject* args) {
  PyObject* desc;
  if (!PyArg_ParseTuple(args, "O", &desc)) return nullptr;
  auto value = display_value(desc);
  if (!value) return nullptr;
  // N gives each new str to the tuple. If one of them is null, the whole build fails and its error
  // is kept.
  return Py_BuildValue("(NNN)", text_result(value->fmt()), text_result(value->summary()),
                       text_result(value->fmt_debug()));
}

// format_call("brumo" | "tarvik", name, [arg texts]) -> str
PyObject* format_call(PyObject*, PyObject* args) {
  const char* lang;
  const char* name;
  PyObject* list;
  // O! rejects anything but a list, which the unchecked list macros below depend on.
  if (!PyArg_ParseTuple(args, "ssO!", &lang, &name, &PyList_Type, &list)) return nullptr;
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* text = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
    if (text == nullptr) return nullptr;
    texts.emplace_back(text);
  }
  // Only the exact text "tarvik" selects that syntax; other names fall back to Brumo without an
  // error.
  const auto syntax = std::string(lang) == "tarvik" ? brumo::Lang::Tarvik : brumo::Lang::Brumo;
  return text_result(brumo::format_call(syntax, name, texts));
}

}  // namespace

TESTKIT_FUNCTION(value_text, value_text, METH_VARARGS, "value_text(desc) -> (fmt, summary, debug)");
TESTKIT_FUNCTION(format_call, format_call, METH_VARARGS, "format_call(lang, name, [args]) -> str");

}  // namespace corehost_testkit
