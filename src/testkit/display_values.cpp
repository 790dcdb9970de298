// The value printer, summaries, debug forms and call texts.
#include <memory>
#include <string>
#include <vector>

#include "testkit/testkit.h"
#include "testkit/value_spec.h"
#include "value/display.h"
#include "value/func.h"
#include "value/ombra_obj.h"
#include "value/partitioned_df.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

brumo::Result<OmbraObj> no_op(brumo::Args) { return OmbraObj::null(); }

// Specs beyond the shared ones: ("fn", [params]) a built-in, ("par_df",
// name, "ByDate") a partitioned table; lists may hold them.
std::optional<OmbraObj> display_value(PyObject* spec) {
  if (PyTuple_Check(spec) && PyTuple_GET_SIZE(spec) >= 1) {
    const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(spec, 0));
    if (kind == nullptr) return std::nullopt;
    const std::string k = kind;
    if (k == "fn" && PyTuple_GET_SIZE(spec) == 2) {
      std::vector<std::string> params;
      PyObject* list = PyTuple_GET_ITEM(spec, 1);
      for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) params.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(list, i)));
      if (PyErr_Occurred()) return std::nullopt;
      const size_t n = params.size();
      return OmbraObj::fn(brumo::Func::new_built_in("f", no_op, n, std::move(params)));
    }
    if (k == "par_df" && PyTuple_GET_SIZE(spec) == 3) {
      auto table = std::make_shared<brumo::PartitionedDataFrame>();
      table->name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(spec, 1));
      const std::string type = PyUnicode_AsUTF8(PyTuple_GET_ITEM(spec, 2));
      table->df_type = type == "ByDate" ? brumo::DfType::ByDate
                       : type == "ByYear" ? brumo::DfType::ByYear
                                          : brumo::DfType::Single;
      return OmbraObj::par_df(table);
    }
    if (k == "list" && PyTuple_GET_SIZE(spec) == 2 && PyList_Check(PyTuple_GET_ITEM(spec, 1))) {
      PyObject* list = PyTuple_GET_ITEM(spec, 1);
      brumo::MixedList items;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        auto item = display_value(PyList_GET_ITEM(list, i));
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return OmbraObj::list(std::move(items));
    }
  }
  return value_from_spec(spec);
}

// value_text(spec) -> (fmt, summary, debug)
PyObject* value_text(PyObject*, PyObject* args) {
  PyObject* spec;
  if (!PyArg_ParseTuple(args, "O", &spec)) return nullptr;
  auto value = display_value(spec);
  if (!value) return nullptr;
  return Py_BuildValue("(NNN)", text_result(value->fmt()), text_result(value->summary()),
                       text_result(value->fmt_debug()));
}

// format_call("brumo" | "tarvik", name, [arg texts]) -> str
PyObject* format_call(PyObject*, PyObject* args) {
  const char* lang;
  const char* name;
  PyObject* list;
  if (!PyArg_ParseTuple(args, "ssO!", &lang, &name, &PyList_Type, &list)) return nullptr;
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* text = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
    if (text == nullptr) return nullptr;
    texts.emplace_back(text);
  }
  const auto syntax = std::string(lang) == "tarvik" ? brumo::Lang::Tarvik : brumo::Lang::Brumo;
  return text_result(brumo::format_call(syntax, name, texts));
}

}  // namespace

TESTKIT_FUNCTION(value_text, value_text, METH_VARARGS, "value_text(spec) -> (fmt, summary, debug)");
TESTKIT_FUNCTION(format_call, format_call, METH_VARARGS, "format_call(lang, name, [args]) -> str");

}  // namespace corehost_testkit
