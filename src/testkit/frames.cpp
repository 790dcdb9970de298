// Test-kit functions for the frame layer: symbol arrays over the shared
// category set, expressions and plans with their text forms.
#include <arrow/api.h>

#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"
#include "frame/expr/lazy_frame.h"
#include "frame/symbols/symbols.h"
#include "testkit/frame_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

namespace fr = brumo::frame;

// Turns Python input into frame-layer values and returns what the layer makes of them as plain
// lists, texts, numbers and flags. An entry point parses its arguments, builds the value from a
// description or an Arrow object, calls the frame layer and packs the answer; a Result that is not
// ok goes back through err_to_py. Both symbol functions use codes_of, which flattens the chunks in
// order into one list with None for null slots. It casts without a check, so the chunks must be
// dictionary arrays.
PyObject* codes_of(const arrow::ChunkedArray& column) {
  PyObject* out = PyList_New(0);
  for (const auto& chunk : column.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    for (int64_t i = 0; i < dict.length(); ++i) {
      // None is increfed so that both branches yield an owned reference. PyList_Append takes a
      // reference of its own, which is why the item is released right after it.
      PyObject* item = dict.IsNull(i) ? (Py_INCREF(Py_None), Py_None) : PyLong_FromLongLong(dict.GetValueIndex(i));
      PyList_Append(out, item);
      Py_DECREF(item);
    }
  }
  return out;
}

// symbol_codes([str | None]) -> (codes, dictionary length, type text)
PyObject* symbol_codes(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &list)) return nullptr;
  // The views point into UTF-8 buffers held by the str objects, so the list must keep those
  // objects alive until the symbol array is built.
  std::vector<std::optional<std::string_view>> values;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item == Py_None) {
      values.emplace_back(std::nullopt);
      continue;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(item, &n);
    if (!s) return nullptr;
    // Passing the length keeps a text with an embedded NUL whole: "a\0b" becomes a view of 3
    // bytes, not 1.
    values.emplace_back(std::string_view(s, static_cast<size_t>(n)));
  }
  auto array = fr::make_symbol_array(values);
  if (!array.ok()) return err_to_py(array.error());
  // A single array is wrapped as a one-chunk column so that codes_of can serve both symbol
  // functions.
  arrow::ChunkedArray column(*array);
  // Counts the entries of the dictionary attached to the array, not the rows.
  auto dict_len = static_cast<const arrow::DictionaryArray&>(**array).dictionary()->length();
  return Py_BuildValue("(NLs)", codes_of(column), static_cast<long long>(dict_len),
                       (*array)->type()->ToString().c_str());
}

// symbol_unify(arrow_column) -> (codes over the shared set, texts of
// those codes, whether the set owns the result's dictionaries)
PyObject* symbol_unify(PyObject*, PyObject* args) {
  PyObject* obj = nullptr;
  if (!PyArg_ParseTuple(args, "O", &obj)) return nullptr;
  auto column = import_chunked(obj);
  if (!column) return nullptr;
  auto unified = fr::unify_symbols(column);
  if (!unified.ok()) return err_to_py(unified.error());
  auto& categories = fr::shared_symbol_categories();
  // Starts true and is narrowed chunk by chunk, so one dictionary from elsewhere makes the whole
  // answer False, while a column without chunks reports True.
  bool owned = true;
  PyObject* texts = PyList_New(0);
  for (const auto& chunk : (*unified)->chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    owned = owned && categories.owns_dictionary(*dict.dictionary());
    for (int64_t i = 0; i < dict.length(); ++i) {
      // The code is looked up in the shared set and not in the chunk's own dictionary, so the text
      // shows what the code means there. Nulls are tested first because a null slot has no
      // meaningful index.
      PyObject* item = dict.IsNull(i) ? (Py_INCREF(Py_None), Py_None)
                                      : PyUnicode_FromString(
                                            categories.category(static_cast<int32_t>(dict.GetValueIndex(i))).c_str());
      PyList_Append(texts, item);
      Py_DECREF(item);
    }
  }
  // Codes and texts line up row by row: chunks [a, null] and [b] give three entries in each list,
  // with None second. N hands over the new lists, while O adds a reference to the borrowed bool.
  return Py_BuildValue("(NNO)", codes_of(**unified), texts, owned ? Py_True : Py_False);
}

// expr_text(desc) -> (text, output name)
PyObject* expr_text(PyObject*, PyObject* args) {
  PyObject* d = nullptr;
  if (!PyArg_ParseTuple(args, "O", &d)) return nullptr;
  auto e = expr_from(d);
  if (!e) return nullptr;
  return Py_BuildValue("(ss)", e->to_string().c_str(), e->output_name().c_str());
}

// expr_eq(a, b) -> bool, also as values of the language
PyObject* expr_eq(PyObject*, PyObject* args) {
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
  auto ea = expr_from(a);
  // The second description is read only if the first succeeded, so the first error stays in place
  // and one test of eb covers both.
  auto eb = ea ? expr_from(b) : std::nullopt;
  if (!eb) return nullptr;
  bool as_values = brumo::OmbraObj::expr(*ea).eq(brumo::OmbraObj::expr(*eb));
  // Equality is asked for twice, through the language value and through the expression itself. A
  // difference raises instead of returning a bool, so neither answer can hide the other.
  if (as_values != ea->equals(*eb)) {
    PyErr_SetString(PyExc_AssertionError, "value equality and expression equality disagree");
    return nullptr;
  }
  return PyBool_FromLong(as_values);
}

// plan_text(desc) -> (description, equal to itself as a value)
PyObject* plan_text(PyObject*, PyObject* args) {
  PyObject* d = nullptr;
  if (!PyArg_ParseTuple(args, "O", &d)) return nullptr;
  auto plan = plan_from(d);
  if (!plan) return nullptr;
  auto text = plan->describe();
  if (!text.ok()) return err_to_py(text.error());
  // The value is compared with itself, so the flag shows only that a plan equals itself, not that
  // two plans built alike are equal.
  brumo::OmbraObj value = brumo::OmbraObj::lazy_frame(*plan);
  return Py_BuildValue("(sO)", text->c_str(), value.eq(value) ? Py_True : Py_False);
}

// frame_from_columns([(name, arrow_obj)]) -> (height, width, names) | error
PyObject* frame_from_columns(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &list)) return nullptr;
  std::vector<fr::Series> columns;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* pair = PyList_GET_ITEM(list, i);
    auto data = import_chunked(PyTuple_GET_ITEM(pair, 1));
    if (!data) return nullptr;
    columns.emplace_back(PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0)), data);
  }
  // Whether the columns fit together is left to from_columns; its refusal is passed to err_to_py,
  // while a failed import ends the call earlier.
  auto df = fr::DataFrame::from_columns(columns);
  if (!df.ok()) return err_to_py(df.error());
  PyObject* names = PyList_New(0);
  for (const auto& name : df->column_names()) {
    PyObject* s = PyUnicode_FromString(name.c_str());
    PyList_Append(names, s);
    Py_DECREF(s);
  }
  return Py_BuildValue("(LiN)", static_cast<long long>(df->height()), df->width(), names);
}

}  // namespace

TESTKIT_FUNCTION(symbol_codes, symbol_codes, METH_VARARGS, "symbol_codes(texts) -> (codes, dict_len, type)");
TESTKIT_FUNCTION(symbol_unify, symbol_unify, METH_VARARGS, "symbol_unify(column) -> (codes, texts, owned)");
TESTKIT_FUNCTION(expr_text, expr_text, METH_VARARGS, "expr_text(desc) -> (text, output name)");
TESTKIT_FUNCTION(expr_eq, expr_eq, METH_VARARGS, "expr_eq(a, b) -> bool");
TESTKIT_FUNCTION(plan_text, plan_text, METH_VARARGS, "plan_text(desc) -> (text, self-equal)");
TESTKIT_FUNCTION(frame_from_columns, frame_from_columns, METH_VARARGS,
                 "frame_from_columns([(name, column)]) -> (height, width, names) or error");

}  // namespace corehost_testkit
