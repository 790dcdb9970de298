/*
 * Turns nested Python tuples into frame expressions and lazy plans, so a test can describe a query
 * as plain data. expr_from and plan_from both read a kind string from item 0, parse the other
 * items by position, and recurse into nested descs before they build their own node. Plans get
 * their expression lists through exprs_from, while series, tables and types enter through the
 * import functions. A failure travels up as nullopt or false, and the callers pass it on without
 * replacing the Python error. Items are read with unchecked CPython macros, so each desc must have
 * the expected shape.
 */
#include "testkit/frame_desc.h"

#include <arrow/api.h>

#include "frame/kernels/series_ops.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {

namespace fr = brumo::frame;

namespace {

// Takes a list of (key, value) tuples and picks the option's C++ type from the value's Python
// type: ("n", 2) is stored as int64 2 and ("n", 2.0) as double 2. Entries are appended in list
// order, and a repeated key is added again, not merged.
bool options_from(PyObject* opts, fr::ExprOptions& options) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(opts); ++i) {
    PyObject* pair = PyList_GET_ITEM(opts, i);
    const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0));
    if (!key) return false;
    PyObject* v = PyTuple_GET_ITEM(pair, 1);
    // bool has to be tested before int, because a Python bool is also an int and True would
    // otherwise be stored as int64 1.
    if (PyBool_Check(v)) options.emplace_back(key, v == Py_True);
    else if (PyLong_Check(v)) options.emplace_back(key, static_cast<int64_t>(PyLong_AsLongLong(v)));
    else if (PyFloat_Check(v)) options.emplace_back(key, PyFloat_AsDouble(v));
    else options.emplace_back(key, std::string(PyUnicode_AsUTF8(v)));
  }
  return true;
}

// A native column function for tests: the element-wise sum of its inputs.
class SumColumns : public fr::ColumnFn {
 public:
  std::string name() const override { return "sum_columns"; }
  brumo::Result<fr::Series> apply(const std::vector<fr::Series>& inputs) const override {
    // Needed before inputs[0] is read below.
    if (inputs.empty()) return brumo::BrumoErr::Err("sum_columns needs inputs");
    fr::Series out = inputs[0];
    for (size_t i = 1; i < inputs.size(); ++i) {
      // Folds from the left, so three inputs give (a + b) + c and a single input comes back as it
      // is. The macro leaves apply with the error as soon as one addition fails.
      BRUMO_ASSIGN_OR_RETURN(out, fr::series_arith(out, inputs[i], fr::ArithOp::Add));
    }
    return out;
  }
};

}  // namespace

// Appends to out without clearing it. If the second of three descs is bad, out keeps the first
// one, so callers should drop it when this returns false.
bool exprs_from(PyObject* list, std::vector<fr::Expr>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto e = expr_from(PyList_GET_ITEM(list, i));
    if (!e) return false;
    out.push_back(std::move(*e));
  }
  return true;
}

// Appends like exprs_from. Each string is read up to its first NUL character.
bool strings_of(PyObject* list, std::vector<std::string>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* s = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
    if (!s) return false;
    out.emplace_back(s);
  }
  return true;
}

// Operands are parsed before the node that holds them. For ("binary", "+", ("col", "a"), ("i64",
// 1)), text(1) is "+", sub(2) gives column a, sub(3) gives the literal 1, and fr::binary joins
// them. Operator and function names pass through as text, with no check here.
std::optional<fr::Expr> expr_from(PyObject* d) {
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(d, 0));
  if (!kind) return std::nullopt;
  std::string k = kind;
  // Returns a borrowed reference, valid as long as the desc tuple d is alive.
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
  // An identity test: only the True object gives true, so a desc holding the int 1 gives false.
  if (k == "bool") return fr::lit(std::make_shared<arrow::BooleanScalar>(item(1) == Py_True));
  if (k == "null") return fr::null_lit();
  if (k == "series") {
    auto data = import_chunked(item(1));
    if (!data) return std::nullopt;
    // Every series literal gets the name "s", so a test that needs another output name has to wrap
    // it in an alias.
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
    // The right operand is parsed only if the left one succeeded, so no further Python calls run
    // with an error pending. Testing r alone then covers both sides.
    auto r = l ? sub(3) : std::nullopt;
    if (!r) return std::nullopt;
    return fr::binary(text(1), *l, *r);
  }
  if (k == "fn") {
    std::vector<fr::Expr> inputs;
    if (!exprs_from(item(2), inputs)) return std::nullopt;
    fr::ExprOptions options;
    if (!options_from(item(3), options)) return std::nullopt;
    return fr::function(text(1), inputs, options);
  }
  if (k == "agg") {
    auto e = sub(2);
    if (!e) return std::nullopt;
    fr::ExprOptions options;
    // The options item may be left out: ("agg", name, e) has three items, so item(3) is read only
    // when the tuple is longer.
    if (PyTuple_GET_SIZE(d) > 3 && !options_from(item(3), options)) return std::nullopt;
    return fr::agg(text(1), *e, options);
  }
  if (k == "over") {
    auto e = sub(1);
    std::vector<fr::Expr> parts;
    // The test on e comes first, so the partition list is not parsed after a failed operand.
    if (!e || !exprs_from(item(2), parts)) return std::nullopt;
    return e->over(parts);
  }
  if (k == "colfn") {
    std::vector<fr::Expr> inputs;
    if (!exprs_from(item(1), inputs)) return std::nullopt;
    // The desc carries only the inputs; the function is always SumColumns, with a new instance for
    // each desc.
    return fr::column_function(std::make_shared<SumColumns>(), inputs);
  }
  if (k == "when") {
    std::vector<fr::WhenBranch> branches;
    PyObject* list = item(1);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      PyObject* pair = PyList_GET_ITEM(list, i);
      auto c = expr_from(PyTuple_GET_ITEM(pair, 0));
      // Chained as in "binary": the value is parsed only after its condition, and an empty t
      // stands for a failure of either. Branches keep the order of the list.
      auto t = c ? expr_from(PyTuple_GET_ITEM(pair, 1)) : std::nullopt;
      if (!t) return std::nullopt;
      branches.push_back({*c, *t});
    }
    // The fallback is required; there is no form of this desc without it.
    auto otherwise = sub(2);
    if (!otherwise) return std::nullopt;
    return fr::when(branches, *otherwise);
  }
  if (k == "cast") {
    auto e = sub(1);
    // A failed operand also leaves type null, so the single test below covers both and import_type
    // does not run with an error pending.
    auto type = e ? import_type(item(2)) : nullptr;
    if (!type) return std::nullopt;
    // Uses Python truth, so 1 counts as true here, unlike the identity test for "bool" literals.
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

// Builds a plan from the inside out. For ("slice", ("scan", t), 2, None) the scan is built first,
// then the slice is put on it with offset 2 and no length.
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
    std::string format = PyUnicode_AsUTF8(item(1));
    // Any format word other than "ipc", "csv" or "json" selects Parquet.
    fr::FileFormat f = format == "ipc"    ? fr::FileFormat::Ipc
                       : format == "csv"  ? fr::FileFormat::Csv
                       : format == "json" ? fr::FileFormat::Json
                                          : fr::FileFormat::Parquet;
    return fr::LazyFrame::scan_files(f, paths);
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
  // Every kind from here on has its input plan in item 1. The three kinds above must be handled
  // first, since their item 1 is a table, a format word or a list. An unknown kind is reported
  // only after its input has parsed.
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
    // Without the fifth item, order is maintained: a desc of kind, input, keys and aggregations
    // has size 4, so the first test is already true.
    bool maintain_order = PyTuple_GET_SIZE(d) <= 4 || PyObject_IsTrue(item(4));
    return input->group_by(keys, exprs, maintain_order);
  }
  if (k == "sort") {
    if (!exprs_from(item(2), exprs)) return std::nullopt;
    std::vector<bool> desc;
    // Only the True object marks a key as descending; any other item means ascending.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item(3)); ++i) desc.push_back(PyList_GET_ITEM(item(3), i) == Py_True);
    bool nulls_last = PyTuple_GET_SIZE(d) > 4 && PyObject_IsTrue(item(4));
    return input->sort(exprs, desc, nulls_last);
  }
  if (k == "slice") {
    std::optional<int64_t> length;
    // None leaves the length empty, which is kept distinct from a length of 0.
    if (item(3) != Py_None) length = PyLong_AsLongLong(item(3));
    return input->slice(PyLong_AsLongLong(item(2)), length);
  }
  if (k == "distinct") {
    std::vector<std::string> names;
    if (!strings_of(item(2), names)) return std::nullopt;
    return input->distinct(names);
  }
  if (k == "join") {
    // Items 1 and 2 are the left and right plans, 3 and 4 their key expressions, 5 the join word
    // and 6 an optional suffix, "_right" by default.
    auto right = plan_from(item(2));
    std::vector<fr::Expr> right_on;
    if (!right || !exprs_from(item(3), exprs) || !exprs_from(item(4), right_on)) return std::nullopt;
    std::string how = PyUnicode_AsUTF8(item(5));
    std::string suffix = PyTuple_GET_SIZE(d) > 6 ? PyUnicode_AsUTF8(item(6)) : "_right";
    // Has to be caught before the mapping below, which has no entry for this word and would turn
    // it into an inner join.
    if (how == "asof_strict") return input->join_asof(*right, exprs, right_on, false, suffix);
    // Words not listed here fall through to an inner join, so a misspelled one raises no error.
    fr::JoinHow h = how == "left"    ? fr::JoinHow::Left
                    : how == "full"  ? fr::JoinHow::Full
                    : how == "semi"  ? fr::JoinHow::Semi
                    : how == "anti"  ? fr::JoinHow::Anti
                    : how == "cross" ? fr::JoinHow::Cross
                    : how == "asof"  ? fr::JoinHow::AsOf
                                     : fr::JoinHow::Inner;
    return input->join(*right, exprs, right_on, h, suffix);
  }
  if (k == "drop") {
    std::vector<std::string> names;
    if (!strings_of(item(2), names)) return std::nullopt;
    return input->drop(names);
  }
  if (k == "rename") {
    std::vector<std::string> from, to;
    if (!strings_of(item(2), from) || !strings_of(item(3), to)) return std::nullopt;
    return input->rename(from, to);
  }
  PyErr_SetString(PyExc_ValueError, ("unknown plan kind " + k).c_str());
  return std::nullopt;
}

}  // namespace corehost_testkit
