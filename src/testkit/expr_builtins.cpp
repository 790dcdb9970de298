// Test-kit functions for the built-ins that build query expressions: call
// one, then run its expression in a plan over a table.
//   builtin_expr(name, [arg]) -> ("expr", text, output name) | value desc | ("err!", variant, message)
//   builtin_collect(name, [arg], plan_desc, how[, aggs]) -> polars DataFrame | ("err!", ...)
//     how: "select", "with", "filter", or "group" (the expression the key,
//     aggs a list of expr descs)
//   column_fn_field(kind, [(name, pyarrow type)]) -> (name, type text) | ("err!", ...)
//   column_fn_apply(kind, [series obj]) -> value desc | ("err!", ...)
// An argument is a value desc (testkit/value_desc.h), ("x", expr_desc) for an
// expression (testkit/frame_desc.h), also as a list item; symbol series are
// put on the shared set.
#include <arrow/api.h>

#include <cstring>

#include "builtins/built_in_table.h"
#include "builtins/expressions/column_fn_objects.h"
#include "frame/symbols/symbols.h"
#include "python/value_conversion.h"
#include "testkit/frame_desc.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/func.h"

namespace corehost_testkit {
namespace {

using brumo::Kind;
using brumo::OmbraObj;

// The checks run from outside in, because the size and item macros are valid only once the object
// is known to be a tuple. A wrong shape just gives false: ("x", e) matches the tag "x", but ("x",
// e, 1) does not, and arg_from then tries its next reading.
bool tagged_pair(PyObject* desc, const char* tag) {
  return PyTuple_Check(desc) && PyTuple_GET_SIZE(desc) == 2 && PyUnicode_Check(PyTuple_GET_ITEM(desc, 0)) &&
         std::strcmp(PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 0)), tag) == 0;
}

// Builds one argument, calling itself for list items, so expressions and symbol series are handled
// at any depth of nested "list" descs. For ("list", [("x", e), ("list", [])]) the result is a list
// holding an expression and an empty list.
std::optional<OmbraObj> arg_from(PyObject* desc) {
  if (tagged_pair(desc, "x")) {
    auto e = expr_from(PyTuple_GET_ITEM(desc, 1));
    if (!e) return std::nullopt;
    return OmbraObj::expr(*e);
  }
  // Lists may hold expressions too.
  if (tagged_pair(desc, "list") && PyList_Check(PyTuple_GET_ITEM(desc, 1))) {
    PyObject* items = PyTuple_GET_ITEM(desc, 1);
    brumo::MixedList out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
      auto item = arg_from(PyList_GET_ITEM(items, i));
      // One bad item drops the whole list; the Python error set by the inner call is passed up
      // unchanged.
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
    }
    return OmbraObj::list(std::move(out));
  }
  auto v = value_from_desc(desc);
  // The check on v comes first because value_from_desc may have failed; that empty result falls
  // through to the last return.
  if (v && v->is(Kind::Series)) {
    auto unified = brumo::frame::unify_symbols(v->get<Kind::Series>());
    // Raised as a Python exception, not returned as an ("err!", ...) tuple, because the built-in
    // has not been called yet and the failure is not its result.
    if (!unified.ok()) {
      PyErr_SetString(PyExc_ValueError, unified.error().message().c_str());
      return std::nullopt;
    }
    return OmbraObj::series(*unified);
  }
  return v;
}

// The built-in's result for the given argument descs, or nullopt with a
// Python error set.
std::optional<brumo::Result<OmbraObj>> call(const char* name, PyObject* list) {
  // Two layers of failure are kept apart: an empty optional means the call could not be set up and
  // a Python error is set, while an error inside the Result is the built-in's own answer, which
  // tests can inspect.
  const brumo::Func* f = brumo::find_built_in_fn(name);
  if (!f) {
    PyErr_SetString(PyExc_KeyError, name);
    return std::nullopt;
  }
  std::vector<OmbraObj> values;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto v = arg_from(PyList_GET_ITEM(list, i));
    if (!v) return std::nullopt;
    values.push_back(std::move(*v));
  }
  // Checked before the call because the function receives only the argument pack. One desc for an
  // entry with arg_num 2 raises ValueError and never reaches the built-in.
  if (values.size() != f->arg_num) {
    PyErr_SetString(PyExc_ValueError, "argument count differs from the entry's arity");
    return std::nullopt;
  }
  // values is a local that outlives the call, so the arguments remain valid while the built-in
  // runs.
  return f->f(brumo::Args(values));
}

PyObject* builtin_expr(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* list = nullptr;
  // "O!" insists on a real list, which the unchecked PyList macros in call depend on.
  if (!PyArg_ParseTuple(args, "sO!", &name, &PyList_Type, &list)) return nullptr;
  auto result = call(name, list);
  if (!result) return nullptr;
  if (!result->ok()) return err_to_py(result->error());
  // The first star opens the optional and the second the Result. The reference points into result,
  // so result must live until the return.
  const OmbraObj& v = **result;
  if (!v.is(Kind::Expr)) return value_to_desc(v);
  const auto& e = v.get<Kind::Expr>();
  // The temporary strings last until the end of this statement, and Py_BuildValue copies them
  // before that.
  return Py_BuildValue("(sss)", "expr", e.to_string().c_str(), e.output_name().c_str());
}

PyObject* builtin_collect(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* list = nullptr;
  PyObject* plan_desc = nullptr;
  const char* how = nullptr;
  PyObject* aggs_desc = nullptr;
  if (!PyArg_ParseTuple(args, "sO!Os|O", &name, &PyList_Type, &list, &plan_desc, &how, &aggs_desc)) return nullptr;
  // Stays empty when the optional argument is left out. It is parsed whatever how says, so a bad
  // aggs list raises even for "select", though only "group" uses it.
  std::vector<brumo::frame::Expr> aggs;
  if (aggs_desc && !exprs_from(aggs_desc, aggs)) return nullptr;
  // The plan is parsed before the built-in is called, so a bad plan desc raises even when the
  // built-in would have returned an error.
  auto plan = plan_from(plan_desc);
  if (!plan) return nullptr;
  auto result = call(name, list);
  if (!result) return nullptr;
  if (!result->ok()) return err_to_py(result->error());
  if (!(*result)->is(Kind::Expr)) {
    PyErr_SetString(PyExc_TypeError, "the built-in gave no expression");
    return nullptr;
  }
  const auto& e = (*result)->get<Kind::Expr>();
  brumo::frame::LazyFrame lf;
  // Only three words are compared; any other, not just "filter", takes the last branch.
  if (std::strcmp(how, "select") == 0) lf = plan->select({e});
  else if (std::strcmp(how, "with") == 0) lf = plan->with_columns({e});
  else if (std::strcmp(how, "group") == 0) lf = plan->group_by({e}, aggs);
  else lf = plan->filter(e);
  auto df = lf.collect();
  // Errors from running the plan come back in the same tuple form as errors from the built-in.
  if (!df.ok()) return err_to_py(df.error());
  return corehost_py::ombra_to_py(OmbraObj::data_frame(*df));
}

// The common base type lets the field and apply tests share this lookup. An unknown kind gives
// null with ValueError set.
std::shared_ptr<const brumo::FirstFieldColumnFn> column_fn_of(const char* kind) {
  if (std::strcmp(kind, "xbar") == 0) return std::make_shared<brumo::XbarUdf>();
  if (std::strcmp(kind, "tz") == 0) return std::make_shared<brumo::TzUdf>();
  if (std::strcmp(kind, "setz") == 0) return std::make_shared<brumo::SetzUdf>();
  PyErr_SetString(PyExc_ValueError, "unknown column function");
  return nullptr;
}

PyObject* column_fn_field(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  PyObject* list = nullptr;
  if (!PyArg_ParseTuple(args, "sO!", &kind, &PyList_Type, &list)) return nullptr;
  auto fn = column_fn_of(kind);
  if (!fn) return nullptr;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* pair = PyList_GET_ITEM(list, i);
    const char* field_name = nullptr;
    PyObject* type_obj = nullptr;
    // Each pair has to be a tuple, since PyArg_ParseTuple accepts nothing else. type_obj is a
    // borrowed reference kept alive by the pair.
    if (!PyArg_ParseTuple(pair, "sO", &field_name, &type_obj)) return nullptr;
    auto type = import_type(type_obj);
    if (!type) return nullptr;
    fields.push_back(arrow::field(field_name, type));
  }
  auto field = fn->output_field(fields);
  if (!field.ok()) return err_to_py(field.error());
  return Py_BuildValue("(ss)", (*field)->name().c_str(), (*field)->type()->ToString().c_str());
}

PyObject* column_fn_apply(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  PyObject* list = nullptr;
  if (!PyArg_ParseTuple(args, "sO!", &kind, &PyList_Type, &list)) return nullptr;
  auto fn = column_fn_of(kind);
  if (!fn) return nullptr;
  std::vector<brumo::frame::Series> inputs;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto data = import_chunked(PyList_GET_ITEM(list, i));
    if (!data) return nullptr;
    // The inputs are named by position, so two series become "c0" and "c1".
    inputs.emplace_back("c" + std::to_string(i), data);
  }
  auto out = fn->apply(inputs);
  if (!out.ok()) return err_to_py(out.error());
  // Wrapping the series in an OmbraObj lets the result use the same desc form as the values that
  // builtin_expr returns.
  return value_to_desc(OmbraObj::series(*out));
}

}  // namespace

TESTKIT_FUNCTION(builtin_expr, builtin_expr, METH_VARARGS, "builtin_expr(name, [arg]) -> expr desc or error");
TESTKIT_FUNCTION(builtin_collect, builtin_collect, METH_VARARGS,
                 "builtin_collect(name, [arg], plan_desc, how[, aggs]) -> polars DataFrame or error");
TESTKIT_FUNCTION(column_fn_field, column_fn_field, METH_VARARGS, "column_fn_field(kind, [(name, type)]) -> field");
TESTKIT_FUNCTION(column_fn_apply, column_fn_apply, METH_VARARGS, "column_fn_apply(kind, [series]) -> value or error");

}  // namespace corehost_testkit
