// Conversions of values: into series, items, texts, partition keys and
// literal expressions; time-zone relabelling; q encoded sizes.
#include <arrow/chunked_array.h>
#include <arrow/type.h>

#include <string>
#include <string_view>

#include "frame/display/dtype_display.h"
#include "testkit/display_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/conversions.h"
#include "value/q_size.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

// The length is passed explicitly, so NUL bytes inside the text survive. Text that is not valid
// UTF-8 gives null with a Python error set.
PyObject* text_result(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* series_result(const brumo::Result<brumo::frame::Series>& series) {
  if (!series.ok()) return err_to_py(series.error());
  return value_to_desc(OmbraObj::series(*series));
}

// convert must return a new reference, or null with a Python error set. PyList_SET_ITEM takes that
// reference over, so releasing the list after a failure also frees the items stored so far; the
// slots still empty are null, which list deallocation accepts.
template <typename T, typename Convert>
PyObject* list_result(const brumo::Result<std::vector<T>>& items, Convert convert) {
  if (!items.ok()) return err_to_py(items.error());
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items->size()));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < items->size(); ++i) {
    PyObject* item = convert((*items)[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// convert(desc, operation) -> result desc, list, or ("err!", variant, message)
PyObject* convert(PyObject*, PyObject* args) {
  PyObject* desc;
  const char* operation;
  // Both results are borrowed from args: desc needs no Py_DECREF, and operation stays valid while
  // args lives.
  if (!PyArg_ParseTuple(args, "Os", &desc, &operation)) return nullptr;
  auto value = display_value(desc);
  if (!value) return nullptr;
  const std::string_view op(operation);
  if (op == "atom_to_series") return series_result(value->atom_to_series());
  if (op == "to_series") return series_result(value->to_series());
  // The into_ operations run on a temporary copy, so they are called on an rvalue and leave *value
  // alone.
  if (op == "into_series") return series_result(OmbraObj(*value).into_series());
  if (op == "into_column") return series_result(OmbraObj(*value).into_column());
  if (op == "mixed_list_to_series") return series_result(brumo::mixed_list_to_series(*value));
  if (op == "into_df") {
    auto df = OmbraObj(*value).into_df();
    return df.ok() ? value_to_desc(OmbraObj::data_frame(*df)) : err_to_py(df.error());
  }
  if (op == "to_items") return list_result(value->to_items(), value_to_desc);
  if (op == "to_str_list") return list_result(value->to_str_list(), text_result);
  if (op == "to_par_values") {
    return list_result(value->to_par_values(), [](int32_t key) { return PyLong_FromLong(key); });
  }
  if (op == "to_lit_expr") {
    auto expr = value->to_lit_expr();
    return expr.ok() ? text_result(expr->to_string()) : err_to_py(expr.error());
  }
  if (op == "to_exprs") {
    return list_result(value->to_exprs(), [](const brumo::frame::Expr& e) { return text_result(e.to_string()); });
  }
  // The kind is part of the condition because get<MixedList> needs that kind; any other value
  // falls through to the "unknown conversion" error at the end.
  if (op == "opt_str_items" && value->is(brumo::Kind::MixedList)) {
    return list_result(brumo::opt_str_items(value->get<brumo::Kind::MixedList>()),
                       [](const std::optional<std::string>& t) -> PyObject* {
                         // A missing text becomes None, which keeps its place in the list and
                         // stays distinct from an empty text.
                         if (!t) Py_RETURN_NONE;
                         return text_result(*t);
                       });
  }
  if (op == "q_size") {
    auto size = brumo::q_size(*value);
    return size.ok() ? PyLong_FromUnsignedLongLong(*size) : err_to_py(size.error());
  }
  // An unknown operation raises, unlike a conversion that fails, whose error goes through
  // err_to_py.
  PyErr_SetString(PyExc_ValueError, "unknown conversion");
  return nullptr;
}

// relabel_time_zone(arrow column, zone or None) -> element type text
PyObject* relabel_time_zone(PyObject*, PyObject* args) {
  PyObject* column;
  PyObject* zone;
  if (!PyArg_ParseTuple(args, "OO", &column, &zone)) return nullptr;
  auto data = import_chunked(column);
  if (!data) return nullptr;
  // Python None leaves name empty, which asks for no zone. Any other object must be a str;
  // otherwise PyUnicode_AsUTF8 sets the error that is passed on.
  std::optional<std::string> name;
  if (zone != Py_None) {
    const char* text = PyUnicode_AsUTF8(zone);
    if (text == nullptr) return nullptr;
    name = text;
  }
  const auto relabelled = brumo::relabel_time_zone(brumo::frame::Series("x", data), name);
  // The buffers are vectors of shared pointers, so == asks whether both columns hold the same
  // buffer objects, not whether their bytes are equal. Chunk 0 is the one compared, and a result
  // without chunks passes on its length alone.
  const bool same_values = relabelled.data()->length() == data->length() &&
                           (relabelled.data()->num_chunks() == 0 ||
                            relabelled.data()->chunk(0)->data()->buffers == data->chunk(0)->data()->buffers);
  // N hands the new string over to the tuple, while O adds a reference to the borrowed True or
  // False. If text_result returned null, Py_BuildValue fails too and keeps the error already set.
  return Py_BuildValue("(NO)", text_result(relabelled.type()->ToString()), same_values ? Py_True : Py_False);
}

}  // namespace

TESTKIT_FUNCTION(convert, convert, METH_VARARGS, "convert(desc, operation) -> result or error");
TESTKIT_FUNCTION(relabel_time_zone, relabel_time_zone, METH_VARARGS,
                 "relabel_time_zone(column, zone) -> (type text, shares buffers)");

}  // namespace corehost_testkit
