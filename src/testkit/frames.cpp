// Test-kit functions for the frame layer: symbol arrays over the shared
// category set, expressions and plans with their text forms.
#include <arrow/api.h>

#include "frame/dataframe.h"
#include "frame/expr.h"
#include "frame/lazy_frame.h"
#include "frame/symbols.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

namespace fr = brumo::frame;

PyObject* codes_of(const arrow::ChunkedArray& column) {
  PyObject* out = PyList_New(0);
  for (const auto& chunk : column.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    for (int64_t i = 0; i < dict.length(); ++i) {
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
    values.emplace_back(std::string_view(s, static_cast<size_t>(n)));
  }
  auto array = fr::make_symbol_array(values);
  if (!array.ok()) return err_to_py(array.error());
  arrow::ChunkedArray column(*array);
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
  bool owned = true;
  PyObject* texts = PyList_New(0);
  for (const auto& chunk : (*unified)->chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    owned = owned && categories.owns_dictionary(*dict.dictionary());
    for (int64_t i = 0; i < dict.length(); ++i) {
      PyObject* item = dict.IsNull(i) ? (Py_INCREF(Py_None), Py_None)
                                      : PyUnicode_FromString(
                                            categories.category(static_cast<int32_t>(dict.GetValueIndex(i))).c_str());
      PyList_Append(texts, item);
      Py_DECREF(item);
    }
  }
  return Py_BuildValue("(NNO)", codes_of(**unified), texts, owned ? Py_True : Py_False);
}

// Expressions from descriptions:
//   ("col", name), ("cols", [names]), ("all",), ("regex", pattern),
//   ("i64", n), ("f64", x), ("str", s), ("null",), ("series", arrow_obj),
//   ("alias", e, name), ("unary", op, e), ("binary", op, l, r),
//   ("fn", name, [e], [(key, value)]), ("agg", name, e),
//   ("over", e, [p]), ("when", [(c, t)], otherwise),
//   ("cast", e, pyarrow_type, strict), ("exclude", e, [names])
std::optional<fr::Expr> expr_from(PyObject* d);

bool exprs_from(PyObject* list, std::vector<fr::Expr>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto e = expr_from(PyList_GET_ITEM(list, i));
    if (!e) return false;
    out.push_back(std::move(*e));
  }
  return true;
}

bool strings_of(PyObject* list, std::vector<std::string>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* s = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
    if (!s) return false;
    out.emplace_back(s);
  }
  return true;
}

std::optional<fr::Expr> expr_from(PyObject* d) {
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(d, 0));
  if (!kind) return std::nullopt;
  std::string k = kind;
  auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(d, i); };
  auto text = [&](Py_ssize_t i) { return std::string(PyUnicode_AsUTF8(item(i))); };
  auto sub = [&](Py_ssize_t i) { return expr_from(item(i)); };
  if (k == "col") return fr::col(text(1));
  if (k == "cols") {
    std::vector<std::string> names;
    if (!strings_of(item(1), names)) return std::nullopt;
    return fr::cols(names);
  }
  if (k == "all") return fr::all_columns();
  if (k == "regex") return fr::regex_columns(text(1));
  if (k == "i64") return fr::lit(std::make_shared<arrow::Int64Scalar>(PyLong_AsLongLong(item(1))));
  if (k == "f64") return fr::lit(std::make_shared<arrow::DoubleScalar>(PyFloat_AsDouble(item(1))));
  if (k == "str") return fr::lit(std::make_shared<arrow::StringScalar>(text(1)));
  if (k == "null") return fr::null_lit();
  if (k == "series") {
    auto data = import_chunked(item(1));
    if (!data) return std::nullopt;
    return fr::lit(fr::Series("s", data));
  }
  if (k == "alias") {
    auto e = sub(1);
    if (!e) return std::nullopt;
    return e->alias(text(2));
  }
  if (k == "unary") {
    auto e = sub(2);
    if (!e) return std::nullopt;
    return fr::unary(text(1), *e);
  }
  if (k == "binary") {
    auto l = sub(2);
    auto r = l ? sub(3) : std::nullopt;
    if (!r) return std::nullopt;
    return fr::binary(text(1), *l, *r);
  }
  if (k == "fn") {
    std::vector<fr::Expr> inputs;
    if (!exprs_from(item(2), inputs)) return std::nullopt;
    fr::ExprOptions options;
    PyObject* opts = item(3);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(opts); ++i) {
      PyObject* pair = PyList_GET_ITEM(opts, i);
      std::string key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0));
      PyObject* v = PyTuple_GET_ITEM(pair, 1);
      if (PyBool_Check(v)) options.emplace_back(key, v == Py_True);
      else if (PyLong_Check(v)) options.emplace_back(key, static_cast<int64_t>(PyLong_AsLongLong(v)));
      else if (PyFloat_Check(v)) options.emplace_back(key, PyFloat_AsDouble(v));
      else options.emplace_back(key, std::string(PyUnicode_AsUTF8(v)));
    }
    return fr::function(text(1), inputs, options);
  }
  if (k == "agg") {
    auto e = sub(2);
    if (!e) return std::nullopt;
    return fr::agg(text(1), *e);
  }
  if (k == "over") {
    auto e = sub(1);
    std::vector<fr::Expr> parts;
    if (!e || !exprs_from(item(2), parts)) return std::nullopt;
    return e->over(parts);
  }
  if (k == "when") {
    std::vector<fr::WhenBranch> branches;
    PyObject* list = item(1);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      PyObject* pair = PyList_GET_ITEM(list, i);
      auto c = expr_from(PyTuple_GET_ITEM(pair, 0));
      auto t = c ? expr_from(PyTuple_GET_ITEM(pair, 1)) : std::nullopt;
      if (!t) return std::nullopt;
      branches.push_back({*c, *t});
    }
    auto otherwise = sub(2);
    if (!otherwise) return std::nullopt;
    return fr::when(branches, *otherwise);
  }
  if (k == "cast") {
    auto e = sub(1);
    auto type = e ? import_type(item(2)) : nullptr;
    if (!type) return std::nullopt;
    return e->cast(type, PyObject_IsTrue(item(3)));
  }
  if (k == "exclude") {
    auto e = sub(1);
    std::vector<std::string> names;
    if (!e || !strings_of(item(2), names)) return std::nullopt;
    return e->exclude(names);
  }
  PyErr_SetString(PyExc_ValueError, ("unknown expr kind " + k).c_str());
  return std::nullopt;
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
  auto eb = ea ? expr_from(b) : std::nullopt;
  if (!eb) return nullptr;
  bool as_values = brumo::OmbraObj::expr(*ea).eq(brumo::OmbraObj::expr(*eb));
  if (as_values != ea->equals(*eb)) {
    PyErr_SetString(PyExc_AssertionError, "value equality and expression equality disagree");
    return nullptr;
  }
  return PyBool_FromLong(as_values);
}

// Plans from descriptions:
//   ("scan", arrow_table_obj), ("files", "parquet", [paths]),
//   ("filter", plan, e), ("select", plan, [e]), ("with", plan, [e]),
//   ("group", plan, [keys], [aggs]), ("sort", plan, [e], [desc]),
//   ("slice", plan, offset, length | None),
//   ("join", left, right, [left_on], [right_on], "inner" | "left" | ...),
//   ("distinct", plan, [names]), ("concat", [plans])
std::optional<fr::LazyFrame> plan_from(PyObject* d) {
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(d, 0));
  if (!kind) return std::nullopt;
  std::string k = kind;
  auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(d, i); };
  if (k == "scan") {
    auto table = import_table(item(1));
    if (!table) return std::nullopt;
    return fr::LazyFrame::scan(fr::DataFrame(table));
  }
  if (k == "files") {
    std::vector<std::string> paths;
    if (!strings_of(item(2), paths)) return std::nullopt;
    return fr::LazyFrame::scan_files(fr::FileFormat::Parquet, paths);
  }
  if (k == "concat") {
    std::vector<fr::LazyFrame> inputs;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item(1)); ++i) {
      auto p = plan_from(PyList_GET_ITEM(item(1), i));
      if (!p) return std::nullopt;
      inputs.push_back(*p);
    }
    return fr::LazyFrame::concat(inputs);
  }
  auto input = plan_from(item(1));
  if (!input) return std::nullopt;
  std::vector<fr::Expr> exprs;
  if (k == "filter") {
    auto e = expr_from(item(2));
    if (!e) return std::nullopt;
    return input->filter(*e);
  }
  if (k == "select" || k == "with") {
    if (!exprs_from(item(2), exprs)) return std::nullopt;
    return k == "select" ? input->select(exprs) : input->with_columns(exprs);
  }
  if (k == "group") {
    std::vector<fr::Expr> keys;
    if (!exprs_from(item(2), keys) || !exprs_from(item(3), exprs)) return std::nullopt;
    return input->group_by(keys, exprs);
  }
  if (k == "sort") {
    if (!exprs_from(item(2), exprs)) return std::nullopt;
    std::vector<bool> desc;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item(3)); ++i) desc.push_back(PyList_GET_ITEM(item(3), i) == Py_True);
    return input->sort(exprs, desc);
  }
  if (k == "slice") {
    std::optional<int64_t> length;
    if (item(3) != Py_None) length = PyLong_AsLongLong(item(3));
    return input->slice(PyLong_AsLongLong(item(2)), length);
  }
  if (k == "distinct") {
    std::vector<std::string> names;
    if (!strings_of(item(2), names)) return std::nullopt;
    return input->distinct(names);
  }
  if (k == "join") {
    auto right = plan_from(item(2));
    std::vector<fr::Expr> right_on;
    if (!right || !exprs_from(item(3), exprs) || !exprs_from(item(4), right_on)) return std::nullopt;
    std::string how = PyUnicode_AsUTF8(item(5));
    fr::JoinHow h = how == "left" ? fr::JoinHow::Left : how == "asof" ? fr::JoinHow::AsOf : fr::JoinHow::Inner;
    return input->join(*right, exprs, right_on, h);
  }
  PyErr_SetString(PyExc_ValueError, ("unknown plan kind " + k).c_str());
  return std::nullopt;
}

// plan_text(desc) -> (description, equal to itself as a value)
PyObject* plan_text(PyObject*, PyObject* args) {
  PyObject* d = nullptr;
  if (!PyArg_ParseTuple(args, "O", &d)) return nullptr;
  auto plan = plan_from(d);
  if (!plan) return nullptr;
  auto text = plan->describe();
  if (!text.ok()) return err_to_py(text.error());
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
