// Test-kit functions for function values, evaluation frames, argument
// checks and evaluation-node equality.
#include <string>
#include <vector>

#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/arg_type.h"
#include "value/eval_node.h"
#include "value/func.h"
#include "value/stack.h"

namespace corehost_testkit {
namespace {

using brumo::Func;
using brumo::OmbraObj;

// Lets Python build function values, evaluation frames and nodes from descriptions and see how
// they behave. The helpers turn lists into vectors and descriptions into functions or nodes; the
// entry points then apply, look up, check or compare them and return a bool, a text, a dict or a
// value description. A helper reports failure with false or an empty optional, which its caller
// passes on as null, the sign of a pending Python exception. Errors reported by the library itself
// go through err_to_py instead. Nothing built here is kept between calls.
bool strings_from(PyObject* list, std::vector<std::string>& out) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "expected a list of str");
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const char* s = PyUnicode_AsUTF8(PyList_GET_ITEM(list, i));
    if (!s) return false;
    out.emplace_back(s);
  }
  return true;
}

// Appends in list order and stops at the first description that fails. Items converted before it
// stay in out, so the vector must not be used after a false return.
bool values_from(PyObject* list, std::vector<OmbraObj>& out) {
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "expected a list of value descs");
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto v = value_from_desc(PyList_GET_ITEM(list, i));
    if (!v) return false;
    out.push_back(std::move(*v));
  }
  return true;
}

// Echoes its first argument, or gives a default value when called with none. It backs the
// functions of kind "builtin" and is one of the two natives that builtin_eq chooses from.
brumo::Result<OmbraObj> native_first(brumo::Args args) { return args.empty() ? OmbraObj() : args[0]; }
// Has a body unlike native_first, so the two remain separate functions even where a linker folds
// identical ones; builtin_eq needs two distinct natives.
brumo::Result<OmbraObj> native_second(brumo::Args) { return OmbraObj(); }

// Makes a function: kind "builtin", "user" or "raw".
bool make_func(const char* kind, const char* body, PyObject* params_list, Func& out) {
  // The meaning of body depends on kind: a name for "builtin", the function text for "user" and
  // the source for "raw". On a false return out is left as it was.
  std::vector<std::string> params;
  if (params_list && !strings_from(params_list, params)) return false;
  std::string k = kind;
  if (k == "builtin") {
    // The argument count is taken from the parameter list, so the two agree here: ["x", "y"] gives
    // 2. built_in_params_check is the way to try a count that differs.
    out = Func::new_built_in(body, native_first, params.size(), params);
  } else if (k == "user") {
    // The empty braces stand where user_fn_eq passes body nodes, so this function has its text and
    // parameters but no nodes to evaluate.
    out = Func::new_user(body, params, {}, 1, 0, brumo::Lang::Tarvik);
  } else if (k == "raw") {
    // Parameters given for a raw function must still be a list of str, but they are not passed on.
    out = Func::from_source(body, brumo::Lang::Brumo);
  } else {
    PyErr_SetString(PyExc_ValueError, "kind is builtin, user or raw");
    return false;
  }
  return true;
}

// Keeps unset and empty apart: part_args is None when the function holds no fixed arguments at
// all, and a list, possibly empty, when it does.
PyObject* func_to_py(const Func& f) {
  PyObject* fixed = Py_None;
  Py_INCREF(Py_None);
  if (f.part_args) {
    // Gives back the reference to None before fixed is replaced, so exactly one owned reference
    // reaches the N format below.
    Py_DECREF(Py_None);
    fixed = PyList_New(0);
    for (const auto& v : *f.part_args) {
      PyObject* item = value_to_desc(v);
      PyList_Append(fixed, item);
      Py_DECREF(item);
    }
  }
  PyObject* missing = PyList_New(0);
  for (size_t i : f.missing_index) {
    PyObject* item = PyLong_FromSize_t(i);
    PyList_Append(missing, item);
    Py_DECREF(item);
  }
  std::string text = f.to_string();
  // N takes over the two new lists, so they are not released here, while O adds a reference to the
  // shared bool. The sizes are cast because n reads a Py_ssize_t from the variable arguments.
  return Py_BuildValue("{s:N,s:N,s:n,s:s,s:O,s:n}", "part_args", fixed, "missing_index", missing, "arg_num",
                       static_cast<Py_ssize_t>(f.arg_num), "text", text.c_str(), "is_raw",
                       f.is_raw ? Py_True : Py_False, "params", static_cast<Py_ssize_t>(f.params.size()));
}

// func(kind, body, params, *applications) -> {part_args, missing_index,
// arg_num, text, is_raw, params}; each application is a list of arg descs.
PyObject* func(PyObject*, PyObject* args) {
  // The number of applications is open, so the tuple is read by hand. The size must be tested
  // first because PyTuple_GET_ITEM does no bounds check.
  if (PyTuple_GET_SIZE(args) < 3) {
    PyErr_SetString(PyExc_TypeError, "func(kind, body, params, *applications)");
    return nullptr;
  }
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
  const char* body = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 1));
  if (!kind || !body) return nullptr;
  Func f;
  if (!make_func(kind, body, PyTuple_GET_ITEM(args, 2), f)) return nullptr;
  // Applications run from left to right, each on the result of the one before. With params ["x",
  // "y"] and applications [a], [b], the function first receives a, and the outcome then receives
  // b. With no applications the function is reported as made.
  for (Py_ssize_t i = 3; i < PyTuple_GET_SIZE(args); ++i) {
    std::vector<OmbraObj> call;
    if (!values_from(PyTuple_GET_ITEM(args, i), call)) return nullptr;
    f = brumo::partially_apply(f, call);
  }
  return func_to_py(f);
}

// builtin_eq(name_a, native_a, name_b, native_b) -> bool; natives are 0/1.
PyObject* builtin_eq(PyObject*, PyObject* args) {
  const char* na = nullptr;
  const char* nb = nullptr;
  int ca = 0;
  int cb = 0;
  if (!PyArg_ParseTuple(args, "sisi", &na, &ca, &nb, &cb)) return nullptr;
  // Argument count and parameter names are the same on both sides, so only the name and the native
  // can make the values differ. Zero picks native_first and any other number native_second.
  auto a = Func::new_built_in(na, ca ? native_second : native_first, 1, {"x"});
  auto b = Func::new_built_in(nb, cb ? native_second : native_first, 1, {"x"});
  OmbraObj va = OmbraObj::fn(a);
  OmbraObj vb = OmbraObj::fn(b);
  return PyBool_FromLong(va.eq(vb));
}

// built_in_params_check(name, params, arg_num) -> defect text or None
PyObject* built_in_params_check(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* params_list = nullptr;
  Py_ssize_t n = 0;
  if (!PyArg_ParseTuple(args, "sOn", &name, &params_list, &n)) return nullptr;
  std::vector<std::string> params;
  if (!strings_from(params_list, params)) return nullptr;
  // The count comes separately from the names so that a caller can make them disagree, for example
  // ["x"] with 2.
  auto defect = brumo::check_built_in_params(name, params, static_cast<size_t>(n));
  if (!defect) Py_RETURN_NONE;
  return PyUnicode_FromString(defect->c_str());
}

// stack_get(user, h, locals, name) -> desc | error; user None means a
// frame from Stack::for_handle(h). locals: [(name, desc)], set in order.
PyObject* stack_get(PyObject*, PyObject* args) {
  PyObject* user = nullptr;
  long long h = 0;
  PyObject* locals = nullptr;
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "OLOs", &user, &h, &locals, &name)) return nullptr;
  brumo::Stack stack;
  if (user == Py_None) {
    stack = brumo::Stack::for_handle(h);
  } else {
    const char* u = PyUnicode_AsUTF8(user);
    if (!u) return nullptr;
    // The handle is passed in both cases; only this branch also carries a user and a source name.
    stack = brumo::Stack(std::string("src.trv"), 1, h, u);
  }
  // Variables are set before the lookup and in list order, so a name given twice reaches set_var
  // twice.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locals); ++i) {
    PyObject* pair = PyList_GET_ITEM(locals, i);
    const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0));
    if (!key) return nullptr;
    auto v = value_from_desc(PyTuple_GET_ITEM(pair, 1));
    if (!v) return nullptr;
    stack.set_var(key, std::move(*v));
  }
  auto out = stack.get_var(name);
  // A failed lookup is a result of the call and goes through err_to_py, unlike a bad description
  // above, which ends the call with null.
  return out.ok() ? value_to_desc(*out) : err_to_py(out.error());
}

// ipc_type_texts() -> (display of Q, display of Brumo)
PyObject* ipc_type_texts(PyObject*, PyObject*) {
  return Py_BuildValue("(ss)", brumo::ipc_type_text(brumo::IpcType::Q), brumo::ipc_type_text(brumo::IpcType::Brumo));
}

// arg_type_names() -> the display names of the classes, in order
PyObject* arg_type_names(PyObject*, PyObject*) {
  // The list starts with empty slots and PyList_SET_ITEM takes over each new string, so no release
  // follows. The position of a name is the class number that check_args accepts.
  PyObject* out = PyList_New(brumo::kArgTypeCount);
  for (int i = 0; i < brumo::kArgTypeCount; ++i)
    PyList_SET_ITEM(out, i, PyUnicode_FromString(brumo::arg_type_name(static_cast<brumo::ArgType>(i))));
  return out;
}

// check_args([descs], [class numbers]) -> None | message
PyObject* check_args(PyObject*, PyObject* args) {
  PyObject* descs = nullptr;
  PyObject* classes = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &descs, &classes)) return nullptr;
  std::vector<OmbraObj> values;
  if (!values_from(descs, values)) return nullptr;
  std::vector<brumo::ArgType> types;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes); ++i) {
    long c = PyLong_AsLong(PyList_GET_ITEM(classes, i));
    // The range is tested before the cast so that no number outside the enum gets through.
    // PyLong_AsLong returns -1 for an item that is not an int, so that case ends here too, with
    // the ValueError replacing the earlier exception.
    if (c < 0 || c >= brumo::kArgTypeCount) {
      PyErr_SetString(PyExc_ValueError, "no such class");
      return nullptr;
    }
    types.push_back(static_cast<brumo::ArgType>(c));
  }
  // The lengths of the two vectors are not compared here, so a differing number of values and
  // classes reaches check_arg_types as given.
  auto status = brumo::check_arg_types(values, types);
  if (status.ok()) Py_RETURN_NONE;
  return err_to_py(status.error());
}

// Evaluation nodes from small descriptions:
//   ("lit", desc), ("id", source_id, pos, name), ("list", [node]),
//   ("call", source_id, pos, f, [args]), ("delayed",),
//   ("query", [op], [by], from, [where], limit or None)
std::optional<brumo::EvalNode> node_from(PyObject* d);

// Calls node_from for each item, and node_from calls back here for its lists, so descriptions can
// nest. After a false return out may hold the nodes made before the failure.
bool nodes_from(PyObject* list, brumo::NodeList& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    auto n = node_from(PyList_GET_ITEM(list, i));
    if (!n) return false;
    out.push_back(std::move(*n));
  }
  return true;
}

// Reads the kind at position 0 and then the fixed positions of that kind, building child nodes by
// recursion. The recursion ends at "lit", "id" and "delayed", which have no children; an unknown
// kind raises ValueError.
std::optional<brumo::EvalNode> node_from(PyObject* d) {
  namespace node = brumo::node;
  const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(d, 0));
  if (!kind) return std::nullopt;
  std::string k = kind;
  // Gives a borrowed reference, so nothing read through it is released. Operands start at 1
  // because 0 is the kind.
  auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(d, i); };
  if (k == "lit") {
    auto v = value_from_desc(item(1));
    if (!v) return std::nullopt;
    return brumo::EvalNode::literal(std::move(*v));
  }
  if (k == "id") {
    return brumo::EvalNode(node::Id{brumo::SourcePos{PyLong_AsSize_t(item(1)), PyLong_AsSize_t(item(2))},
                                    PyUnicode_AsUTF8(item(3))});
  }
  if (k == "delayed") return brumo::EvalNode(node::DelayedArg{});
  if (k == "list") {
    node::List list;
    if (!nodes_from(item(1), list.items)) return std::nullopt;
    return brumo::EvalNode(std::move(list));
  }
  if (k == "call") {
    // The callee is a node itself, so it can be an identifier, a literal or another call. It is
    // built before the arguments, and its failure is the one reported if both are bad.
    auto f = node_from(item(3));
    if (!f) return std::nullopt;
    brumo::NodeList call_args;
    if (!nodes_from(item(4), call_args)) return std::nullopt;
    return brumo::EvalNode(node::FnCall{brumo::Lang::Brumo,
                                        brumo::SourcePos{PyLong_AsSize_t(item(1)), PyLong_AsSize_t(item(2))},
                                        std::move(*f), std::move(call_args)});
  }
  if (k == "query") {
    // Built ahead of the lists because the query is initialised with it in place; the other parts
    // are filled in afterwards.
    auto from = node_from(item(3));
    if (!from) return std::nullopt;
    node::Query q{brumo::QueryKind::Select, {}, {}, std::move(*from), {}, std::nullopt};
    // The chain stops at the first list that fails, so no further conversion runs while a Python
    // exception is pending.
    if (!nodes_from(item(1), q.op_exp) || !nodes_from(item(2), q.by_exp) || !nodes_from(item(4), q.where_exp))
      return std::nullopt;
    // None leaves the limit unset, which is different from a limit that is a node holding some
    // null value.
    if (item(5) != Py_None) {
      auto limit = node_from(item(5));
      if (!limit) return std::nullopt;
      q.limited_exp.emplace(std::move(*limit));
    }
    return brumo::EvalNode(std::move(q));
  }
  PyErr_SetString(PyExc_ValueError, "unknown node kind");
  return std::nullopt;
}

// node_eq(a, b) -> bool; node_eq(a) compares a node with its copy.
PyObject* node_eq(PyObject*, PyObject* args) {
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTuple(args, "O|O", &a, &b)) return nullptr;
  auto na = node_from(a);
  if (!na) return nullptr;
  if (!b) {
    // With one argument the node is copied and the copy compared with its source, so the answer
    // covers copying as well as equality, nested nodes included.
    brumo::EvalNode copy = *na;
    return PyBool_FromLong(copy == *na);
  }
  auto nb = node_from(b);
  if (!nb) return nullptr;
  return PyBool_FromLong(*na == *nb);
}

// user_fn_eq(body_a, body_b) -> bool: user functions whose bodies are one
// node each, compared as values.
PyObject* user_fn_eq(PyObject*, PyObject* args) {
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
  auto na = node_from(a);
  // The second body is read only if the first succeeded, which keeps the first exception in place.
  auto nb = na ? node_from(b) : std::nullopt;
  if (!na || !nb) return nullptr;
  // Text, parameters, numbers and language are the same for both functions, so a False answer can
  // come only from the body nodes. Each node is moved into its function and must not be used
  // afterwards.
  auto fa = Func::new_user("{x}", {"x"}, {std::move(*na)}, 0, 0, brumo::Lang::Tarvik);
  auto fb = Func::new_user("{x}", {"x"}, {std::move(*nb)}, 0, 0, brumo::Lang::Tarvik);
  return PyBool_FromLong(OmbraObj::fn(fa).eq(OmbraObj::fn(fb)));
}

}  // namespace

TESTKIT_FUNCTION(func, func, METH_VARARGS, "func(kind, body, params, *applications) -> dict");
TESTKIT_FUNCTION(builtin_eq, builtin_eq, METH_VARARGS, "builtin_eq(name_a, native_a, name_b, native_b) -> bool");
TESTKIT_FUNCTION(built_in_params_check, built_in_params_check, METH_VARARGS,
                 "built_in_params_check(name, params, arg_num) -> defect text or None");
TESTKIT_FUNCTION(stack_get, stack_get, METH_VARARGS, "stack_get(user|None, h, locals, name) -> desc or error");
// METH_NOARGS means that Python itself rejects any arguments, so the function leaves its second
// parameter unnamed and parses nothing.
TESTKIT_FUNCTION(ipc_type_texts, ipc_type_texts, METH_NOARGS, "ipc_type_texts() -> (q, brumo)");
TESTKIT_FUNCTION(arg_type_names, arg_type_names, METH_NOARGS, "arg_type_names() -> display names in order");
TESTKIT_FUNCTION(check_args, check_args, METH_VARARGS, "check_args(descs, classes) -> None or error");
TESTKIT_FUNCTION(node_eq, node_eq, METH_VARARGS, "node_eq(a[, b]) -> bool");
TESTKIT_FUNCTION(user_fn_eq, user_fn_eq, METH_VARARGS, "user_fn_eq(body_a, body_b) -> bool");

}  // namespace corehost_testkit
