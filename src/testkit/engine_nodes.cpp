// Engine and evaluator access for the tests. Programs are given as nested
// tuples that mirror evaluation nodes, values as every kit function takes
// them (testkit/value_desc.h): a str is a symbol, bytes a text.
// Results come back the same way (a text as bytes, a symbol as a str); a
// series as ("series", name, type, [items]), a table as ("df", [names],
// [[row]...]), a function as ("fn", arg_num, missing_index), an error as
// ("err", kind, message).
#include <arrow/api.h>

#include <memory>
#include <string>
#include <vector>

#include "builtins/operators/index_builtin.h"
#include "engine/host_core.h"
#include "engine/parse_cache.h"
#include "engine/parse_entry.h"
#include "engine/source_registry.h"
#include "eval/compiled_fn.h"
#include "eval/evaluator.h"
#include "eval/value_services.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

using brumo::BrumoErr;
using brumo::EvalNode;
using brumo::Kind;
using brumo::NodeList;
using brumo::OmbraObj;
using brumo::Result;

// Drives a HostCore from Python. Node tuples become EvalNode trees through to_node and to_nodes,
// values enter through to_value, and outcomes leave through from_result and from_value. An engine
// lives in a capsule made by engine_new and is fetched again by engine_of, so state set by one
// call is there for the next. Converters into C++ return false with a Python error set, whereas
// evaluation errors come back as ordinary tuples. The functions at the end need no engine: they
// exercise indexing, the parse cache, the source registry and the compiled form of functions.
constexpr const char* kCapsule = "corehost_testkit.HostCore";

// ---- Python -> values ----

bool fail(const char* what) {
  // Returning false lets a converter set the error and leave in a single return statement.
  PyErr_SetString(PyExc_ValueError, what);
  return false;
}

// out is written only on success; on failure it keeps its old value and the error from
// value_from_desc stands.
bool to_value(PyObject* o, OmbraObj& out) {
  auto value = value_from_desc(o);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

// A Python list's items as values.
bool values_of(PyObject* list, std::vector<OmbraObj>& items) {
  if (!PyList_Check(list)) return fail("expected a list of values");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    OmbraObj v;
    // Items converted before a failure stay in the vector, so a caller has to discard it when this
    // returns false.
    if (!to_value(PyList_GET_ITEM(list, i), v)) return false;
    items.push_back(std::move(v));
  }
  return true;
}

// ---- values -> Python ----

PyObject* from_value(const OmbraObj& v);

// Decodes the text as UTF-8 by length: a NUL inside is kept, and invalid bytes give null with an
// error set.
PyObject* str(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// PyList_Append takes a reference of its own, so the one owned here is released after each append.
// Skipping that release would leak every item.
PyObject* items_list(const brumo::MixedList& items) {
  PyObject* list = PyList_New(0);
  for (const auto& item : items) {
    PyObject* x = from_value(item);
    PyList_Append(list, x);
    Py_DECREF(x);
  }
  return list;
}

// Returns a new reference that the caller must release or hand on. Lists, dictionaries and return
// values are converted by recursion, so stack use follows the nesting of the value.
PyObject* from_value(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Null: return Py_NewRef(Py_None);
    case Kind::Boolean: return PyBool_FromLong(v.get<Kind::Boolean>());
    case Kind::I64: return PyLong_FromLongLong(v.get<Kind::I64>());
    case Kind::F64: return PyFloat_FromDouble(v.get<Kind::F64>());
    case Kind::String: {
      const auto& text = v.get<Kind::String>();
      // Bytes need no decoding, so text that is not valid UTF-8 comes through unchanged.
      return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    case Kind::Symbol: return str(v.get<Kind::Symbol>());
    case Kind::MixedList: return items_list(v.get<Kind::MixedList>());
    case Kind::Dict: {
      PyObject* d = PyDict_New();
      for (const auto& [key, value] : v.get<Kind::Dict>()) {
        PyObject* x = from_value(value);
        // The dictionary adds its own reference to the value, hence the release that follows.
        PyDict_SetItemString(d, key.c_str(), x);
        Py_DECREF(x);
      }
      return d;
    }
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      // A series whose items cannot be extracted still comes back with its name and type, only
      // with an empty item list.
      auto items = brumo::value_to_items(v);
      return Py_BuildValue("(sNNN)", "series", str(s.name()), str(brumo::type_name(v)),
                           items.ok() ? items_list(*items) : PyList_New(0));
    }
    case Kind::DataFrame: {
      const auto& df = v.get<Kind::DataFrame>();
      PyObject* names = PyList_New(0);
      for (const auto& n : df.column_names()) {
        PyObject* x = str(n);
        PyList_Append(names, x);
        Py_DECREF(x);
      }
      PyObject* rows = PyList_New(0);
      // Columns are turned into rows by reading cell r of each column in turn: columns [1, 2] and
      // [3, 4] give the rows [1, 3] and [2, 4]. A cell that yields no value is shown as null.
      for (int64_t r = 0; r < df.height(); ++r) {
        brumo::MixedList row;
        for (int c = 0; c < df.width(); ++c)
          row.push_back(OmbraObj::from_any_value(*df.column(c).data(), r).value_or(OmbraObj::null()));
        PyObject* x = items_list(row);
        PyList_Append(rows, x);
        Py_DECREF(x);
      }
      return Py_BuildValue("(sNN)", "df", names, rows);
    }
    case Kind::Fn: {
      const auto& fn = *v.get<Kind::Fn>();
      PyObject* missing = PyList_New(0);
      for (size_t m : fn.missing_index) {
        PyObject* x = PyLong_FromSize_t(m);
        PyList_Append(missing, x);
        Py_DECREF(x);
      }
      // The cast matters because n reads a Py_ssize_t from the variadic arguments, and nothing
      // there would convert another type.
      return Py_BuildValue("(snN)", "fn", static_cast<Py_ssize_t>(fn.arg_num), missing);
    }
    case Kind::Return: return Py_BuildValue("(sN)", "return", from_value(*v.get<Kind::Return>()));
    case Kind::Expr: return Py_BuildValue("(sN)", "expr", str(v.get<Kind::Expr>().to_string()));
    // Kinds without a case of their own are still identifiable by type name and display text.
    default: return Py_BuildValue("(sNN)", "other", str(brumo::type_name(v)), str(brumo::display_text(v)));
  }
}

// An evaluation error is returned as data, not raised, so a test can compare its kind and message.
// A raised exception therefore points to the arguments or the conversion.
PyObject* from_result(const Result<OmbraObj>& r) {
  if (r.ok()) return from_value(*r);
  return Py_BuildValue("(ssN)", "err", brumo::err_kind_name(r.error().kind()), str(r.error().message()));
}

// ---- Python -> nodes ----

bool to_node(PyObject* o, std::optional<EvalNode>& out);

bool to_nodes(PyObject* list, NodeList& out) {
  if (!PyList_Check(list)) return fail("expected a list of nodes");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    std::optional<EvalNode> n;
    if (!to_node(PyList_GET_ITEM(list, i), n)) return false;
    // to_node fills n whenever it returns true, which makes the dereference valid.
    out.push_back(std::move(*n));
  }
  return true;
}

// A position that is left out or is no tuple gives a default SourcePos, so programs can omit
// positions altogether.
brumo::SourcePos to_pos(PyObject* o) {
  if (o == nullptr || !PyTuple_Check(o)) return {};
  return {PyLong_AsSize_t(PyTuple_GET_ITEM(o, 0)), PyLong_AsSize_t(PyTuple_GET_ITEM(o, 1))};
}

std::vector<std::string> strings(PyObject* list) {
  std::vector<std::string> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) out.push_back(PyUnicode_AsUTF8(PyList_GET_ITEM(list, i)));
  return out;
}

// Descends by tag. Each branch converts its children into the local slots first and returns false
// at the first failure, so out is assigned only once the whole subtree has been converted. The
// slots are then moved into the node. Together with to_nodes this recurses once per nesting level.
bool to_node(PyObject* o, std::optional<EvalNode>& out) {
  namespace n = brumo::node;
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) < 1) return fail("a node is a tuple");
  const std::string tag = PyUnicode_AsUTF8(PyTuple_GET_ITEM(o, 0));
  // An index past the end gives null instead of reading outside the tuple. Trailing positions use
  // this to be optional, while child turns the same null into an error.
  const auto at = [&](Py_ssize_t i) { return i < PyTuple_GET_SIZE(o) ? PyTuple_GET_ITEM(o, i) : nullptr; };
  const auto child = [&](Py_ssize_t i, std::optional<EvalNode>& c) {
    return at(i) != nullptr ? to_node(at(i), c) : fail("missing child node");
  };
  std::optional<EvalNode> c1, c2, c3;
  NodeList l1, l2;
  if (tag == "lit") {
    OmbraObj v;
    if (!to_value(at(1), v)) return false;
    out = EvalNode::literal(std::move(v));
  } else if (tag == "id") {
    out = EvalNode(n::Id{to_pos(at(2)), PyUnicode_AsUTF8(at(1))});
  } else if (tag == "call") {
    if (!child(1, c1) || !to_nodes(at(2), l1)) return false;
    // The callee is a node in its own right, not a name, and the call is marked as Brumo whatever
    // language the engine was created for.
    out = EvalNode(n::FnCall{brumo::Lang::Brumo, to_pos(at(3)), std::move(*c1), std::move(l1)});
  } else if (tag == "bin") {
    if (!child(2, c2) || !child(3, c3)) return false;
    // The operator becomes an Id node, and the position is attached to it; the BinaryExp itself
    // receives none.
    EvalNode op(n::Id{to_pos(at(4)), PyUnicode_AsUTF8(at(1))});
    out = EvalNode(n::BinaryExp{std::move(op), std::move(*c2), std::move(*c3)});
  } else if (tag == "assign") {
    if (!child(2, c1)) return false;
    out = EvalNode(n::AssignmentExp{PyUnicode_AsUTF8(at(1)), std::move(*c1)});
  } else if (tag == "iassign") {
    if (!to_nodes(at(2), l1) || !child(3, c1)) return false;
    out = EvalNode(n::IndexAssignmentExp{PyUnicode_AsUTF8(at(1)), std::move(l1), std::move(*c1)});
  } else if (tag == "if") {
    // The third part is a single node and is required, unlike the second, which is a list and may
    // be empty.
    if (!child(1, c1) || !to_nodes(at(2), l1) || !child(3, c2)) return false;
    out = EvalNode(n::If{std::move(*c1), std::move(l1), std::move(*c2)});
  } else if (tag == "while") {
    if (!child(1, c1) || !to_nodes(at(2), l1)) return false;
    out = EvalNode(n::While{std::move(*c1), std::move(l1)});
  } else if (tag == "ifelse") {
    if (!to_nodes(at(1), l1)) return false;
    out = EvalNode(n::IfElse{std::move(l1)});
  } else if (tag == "try") {
    if (!to_nodes(at(1), l1) || !to_nodes(at(3), l2)) return false;
    out = EvalNode(n::Try{std::move(l1), PyUnicode_AsUTF8(at(2)), std::move(l2)});
  } else if (tag == "ret" || tag == "raise") {
    if (!child(1, c1)) return false;
    // Both tags carry one child and differ only in the node that wraps it.
    out = tag == "ret" ? EvalNode(n::Return{std::move(*c1)}) : EvalNode(n::Raise{std::move(*c1)});
  } else if (tag == "list") {
    if (!to_nodes(at(1), l1)) return false;
    out = EvalNode(n::List{std::move(l1)});
  } else if (tag == "dict") {
    if (!to_nodes(at(2), l1)) return false;
    // Keys and values arrive as two separate lists, not as pairs; only the values are nodes.
    out = EvalNode(n::Dict{strings(at(1)), std::move(l1)});
  } else if (tag == "table") {
    if (!to_nodes(at(1), l1)) return false;
    out = EvalNode(n::DataFrame{std::move(l1)});
  } else if (tag == "matrix") {
    if (!to_nodes(at(1), l1)) return false;
    out = EvalNode(n::Matrix{std::move(l1)});
  } else if (tag == "col") {
    if (!child(2, c1)) return false;
    out = EvalNode(n::ColExp{PyUnicode_AsUTF8(at(1)), std::move(*c1)});
  } else if (tag == "delayed") {
    out = EvalNode(n::DelayedArg{});
  } else if (tag == "fn") {
    // ("fn", [params], [body], text, (source_id, offset))
    if (!to_nodes(at(2), l1)) return false;
    const auto pos = to_pos(at(4));
    // A function has no node type of its own here: it is built as a finished value and wrapped in
    // a literal. The body nodes are moved into it, and the position is split into source id and
    // offset.
    out = EvalNode::literal(OmbraObj::fn(brumo::Func::new_user(PyUnicode_AsUTF8(at(3)), strings(at(1)),
                                                                std::move(l1), pos.source_id, pos.pos,
                                                                brumo::Lang::Brumo)));
  } else {
    return fail("unknown node tag");
  }
  return true;
}

// ---- engines ----

// A plain addition of two integers, standing in for the operator table.
Result<OmbraObj> add_i64(brumo::Args args) {
  // There is no promotion: an integer plus a float is reported as unsupported, with both type
  // names.
  if (!args[0].is(Kind::I64) || !args[1].is(Kind::I64))
    return BrumoErr::UnsupportedBinaryOpErr("+", brumo::type_name(args[0]), brumo::type_name(args[1]));
  // Adding as unsigned makes overflow wrap, where signed addition would be undefined: the largest
  // int64 plus 1 gives the smallest.
  return OmbraObj::i64(static_cast<int64_t>(static_cast<uint64_t>(args[0].get<Kind::I64>()) +
                                            static_cast<uint64_t>(args[1].get<Kind::I64>())));
}

// As strict about types as add_i64. The boolean it returns can serve as the condition of a loop or
// branch.
Result<OmbraObj> less_i64(brumo::Args args) {
  if (!args[0].is(Kind::I64) || !args[1].is(Kind::I64))
    return BrumoErr::UnsupportedBinaryOpErr("<", brumo::type_name(args[0]), brumo::type_name(args[1]));
  return OmbraObj::boolean(args[0].get<Kind::I64>() < args[1].get<Kind::I64>());
}

// Runs when the capsule is collected. It deletes the heap-held shared_ptr, which gives up one
// share; the engine itself goes once no other share is left.
void drop_engine(PyObject* capsule) {
  delete static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

// The capsule name is checked, so a foreign object gives null with an error set. Callers must test
// for that before dereferencing. The pointer stays owned by the capsule.
std::shared_ptr<brumo::HostCore>* engine_of(PyObject* capsule) {
  return static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

PyObject* engine_new(PyObject*, PyObject* args) {
  int tarvik = 0;
  if (!PyArg_ParseTuple(args, "|p", &tarvik)) return nullptr;
  auto engine = std::make_shared<brumo::HostCore>();
  engine->tarvik = tarvik != 0;
  // In each entry the table key repeats the name given to the built-in, and the arity of 2 matches
  // the two parameter names.
  engine->register_fns(brumo::FnTable{
      {"@", brumo::Func::new_built_in("@", brumo::index_builtin, 2, {"collection", "indices"})},
      {"+", brumo::Func::new_built_in("+", add_i64, 2, {"x", "y"})},
      {"<", brumo::Func::new_built_in("<", less_i64, 2, {"x", "y"})},
  });
  // A capsule stores a bare pointer, so the shared_ptr is put on the heap to give it an address
  // that lasts until drop_engine runs.
  return PyCapsule_New(new std::shared_ptr<brumo::HostCore>(std::move(engine)), kCapsule, drop_engine);
}

// engine_run(engine, [nodes], path="", text="") -> result of the statements.
PyObject* engine_run(PyObject*, PyObject* args) {
  PyObject *capsule, *nodes;
  const char* path = "";
  const char* text = "";
  if (!PyArg_ParseTuple(args, "OO|ss", &capsule, &nodes, &path, &text)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  NodeList program;
  if (!to_nodes(nodes, program)) return nullptr;
  // Declared before the threads macro because that macro opens a block, and the result is needed
  // after the block closes.
  Result<OmbraObj> r = OmbraObj::null();
  std::string p = path, t = text;
  // The GIL is released while the program runs, so no Python object may be touched until it is
  // taken back. That is why nodes and strings are converted above and the result below.
  Py_BEGIN_ALLOW_THREADS
  r = (*engine)->eval_nodes(program, p, t);
  Py_END_ALLOW_THREADS
  return from_result(r);
}

// engine_eval(engine, request, path="") -> HostCore::eval in a root frame;
// a str request is source text, anything else a value.
PyObject* engine_eval(PyObject*, PyObject* args) {
  PyObject *capsule, *request;
  const char* path = "";
  if (!PyArg_ParseTuple(args, "OO|s", &capsule, &request, &path)) return nullptr;
  auto* engine = engine_of(capsule);
  OmbraObj value;
  if (engine == nullptr) return nullptr;
  if (PyUnicode_Check(request)) {
    // Here a str is wrapped as a text value, not as the symbol that to_value would make of it.
    value = OmbraObj::string(PyUnicode_AsUTF8(request));
  } else if (!to_value(request, value)) {
    return nullptr;
  }
  // Each request gets a fresh stack, so no local frames carry over between calls. Unlike
  // engine_run, the evaluation keeps the GIL.
  brumo::Stack stack;
  return from_result((*engine)->eval(stack, value, path));
}

// Calls by name with finished values, so no node tree is built for the arguments. The capsule is
// tested before the list is converted.
PyObject* engine_fn_call(PyObject*, PyObject* args) {
  PyObject *capsule, *list;
  const char* name;
  if (!PyArg_ParseTuple(args, "OsO", &capsule, &name, &list)) return nullptr;
  auto* engine = engine_of(capsule);
  std::vector<OmbraObj> values;
  if (engine == nullptr || !values_of(list, values)) return nullptr;
  return from_result((*engine)->fn_call(name, values));
}

// The value is converted in full before the engine is touched, so a bad desc leaves the variable
// as it was.
PyObject* engine_set_var(PyObject*, PyObject* args) {
  PyObject *capsule, *value;
  const char* name;
  if (!PyArg_ParseTuple(args, "OsO", &capsule, &name, &value)) return nullptr;
  auto* engine = engine_of(capsule);
  OmbraObj v;
  if (engine == nullptr || !to_value(value, v)) return nullptr;
  (*engine)->set_var(name, std::move(v));
  Py_RETURN_NONE;
}

// engine_op(engine, op, *args): the smaller engine operations by name.
PyObject* engine_op(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char* op;
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTuple(args, "Os|OO", &capsule, &op, &a, &b)) return nullptr;
  auto* ep = engine_of(capsule);
  if (ep == nullptr) return nullptr;
  brumo::HostCore& e = **ep;
  const std::string name = op;
  // An argument that is absent or is no str becomes the empty text, which lets operations be
  // called without their optional arguments.
  const auto text = [](PyObject* o) { return std::string(o && PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : ""); };
  // The mask variant reduces modulo 2^64 instead of raising on overflow, so -1 becomes
  // 18446744073709551615. An absent argument counts as 0.
  const auto u64 = [](PyObject* o) { return o ? PyLong_AsUnsignedLongLongMask(o) : 0ULL; };
  const auto i64 = [](PyObject* o) { return o ? PyLong_AsLongLong(o) : 0LL; };
  // Rewraps a tick count as a value result, so that counts and errors take the same way out
  // through from_result.
  const auto ticks = [](const Result<int64_t>& r) {
    return from_result(r.ok() ? Result<OmbraObj>(OmbraObj::i64(*r)) : Result<OmbraObj>(r.error()));
  };
  if (name == "get_var") return from_result(e.get_var(text(a)));
  if (name == "del_var") return from_value(e.del_var(text(a)));
  if (name == "has_var") return PyBool_FromLong(e.has_var(text(a)));
  if (name == "table_names") return from_value(e.table_names(text(a)));
  if (name == "drain") return from_result(e.drain(text(a)));
  if (name == "list_vars") return from_result(e.list_vars(text(a)));
  if (name == "stats") return from_value(e.stats());
  if (name == "tick") return ticks(e.tick(u64(a), i64(b)));
  if (name == "get_tick") return ticks(e.get_tick_count(u64(a)));
  if (name == "set_tick") return ticks(e.set_tick_count(u64(a), i64(b)));
  if (name == "set_source") return PyLong_FromSize_t(e.set_source(text(a), text(b)));
  if (name == "get_source") {
    auto [p, t] = e.get_source(static_cast<size_t>(u64(a)));
    return Py_BuildValue("(NN)", str(p), str(t));
  }
  if (name == "sources_len") return PyLong_FromSize_t(e.sources_len());
  if (name == "parse_cache_len") return PyLong_FromSize_t(e.parse_cache_len());
  if (name == "parse") {
    auto r = e.parse(text(a), text(b));
    // Success gives the number of top-level nodes as an int and failure an err tuple, so a caller
    // can tell them apart by type.
    return r.ok() ? PyLong_FromSize_t(r->nodes->size()) : from_result(r.error());
  }
  if (name == "displayed_vars") {
    PyObject* d = PyDict_New();
    for (const auto& [k, v] : e.get_displayed_vars()) {
      PyObject* x = str(v);
      PyDict_SetItemString(d, k.c_str(), x);
      Py_DECREF(x);
    }
    return d;
  }
  if (name == "add_par_df") {
    brumo::PartitionedDataFrame t;
    t.name = text(a);
    t.path = text(b);
    // The type is fixed to ByDate; only the name and the path come from the caller.
    t.df_type = brumo::DfType::ByDate;
    e.add_par_dfs({t});
    Py_RETURN_NONE;
  }
  PyErr_SetString(PyExc_ValueError, "unknown engine operation");
  return nullptr;
}

// engine_run_nested(engine, depth): a list literal nested `depth` deep,
// built without recursion, evaluated on the calling thread.
PyObject* engine_run_nested(PyObject*, PyObject* args) {
  PyObject* capsule;
  Py_ssize_t depth;
  if (!PyArg_ParseTuple(args, "On", &capsule, &depth)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  Result<OmbraObj> r = OmbraObj::null();
  Py_BEGIN_ALLOW_THREADS
  EvalNode node = EvalNode::literal(OmbraObj::i64(1));
  // Each turn moves the tree so far into a new one-item list: depth 3 gives [[[1]]], and depth 0
  // leaves the bare literal 1.
  for (Py_ssize_t i = 0; i < depth; ++i) {
    NodeList items;
    items.push_back(std::move(node));
    node = EvalNode(brumo::node::List{std::move(items)});
  }
  NodeList program;
  program.push_back(std::move(node));
  r = (*engine)->eval_nodes(program, "", "");
  // Taken apart level by level: a deep tree must not recurse on release.
  EvalNode* cur = &program[0];
  // Holds the detached levels. Moving a list's items here leaves that list empty, and cur steps on
  // to the moved child. For [[1]] parts ends as one entry with an emptied list and one with the
  // literal 1, so each pop frees a single level.
  std::vector<NodeList> parts;
  while (auto* list = cur->get_if<brumo::node::List>()) {
    // An empty list has no first item to step on to.
    if (list->items.empty()) break;
    NodeList next = std::move(list->items);
    parts.push_back(std::move(next));
    cur = &parts.back()[0];
  }
  while (!parts.empty()) parts.pop_back();
  Py_END_ALLOW_THREADS
  return from_result(r);
}

// Calls index_value directly, with no engine and no evaluator, and reports a failed lookup as an
// err tuple.
PyObject* index_at(PyObject*, PyObject* args) {
  PyObject *a, *b;
  if (!PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
  OmbraObj coll, idx;
  if (!to_value(a, coll) || !to_value(b, idx)) return nullptr;
  return from_result(brumo::index_value(coll, idx));
}

PyObject* index_assign_value(PyObject*, PyObject* args) {
  PyObject *a, *b, *c;
  if (!PyArg_ParseTuple(args, "OOO", &a, &b, &c)) return nullptr;
  OmbraObj current, value, key;
  if (!to_value(a, current) || !to_value(b, value) || !to_value(c, key)) return nullptr;
  // The span covers the one local key, which outlives the call. current and value are moved in, so
  // neither may be used afterwards.
  return from_result(brumo::index_assign(std::move(current), std::move(value), std::span<const OmbraObj>(&key, 1)));
}

// parse_cache_trace(capacity, ops): ops are ("put"|"get", path, text); the
// hits of the gets and the final size.
PyObject* parse_cache_trace(PyObject*, PyObject* args) {
  Py_ssize_t capacity;
  PyObject* ops;
  if (!PyArg_ParseTuple(args, "nO", &capacity, &ops)) return nullptr;
  brumo::ParseCache cache(static_cast<size_t>(capacity));
  PyObject* hits = PyList_New(0);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ops); ++i) {
    PyObject* op = PyList_GET_ITEM(ops, i);
    const std::string kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(op, 0));
    const std::string path = PyUnicode_AsUTF8(PyTuple_GET_ITEM(op, 1));
    const std::string text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(op, 2));
    if (kind == "put") {
      brumo::ParsedSource parsed;
      // The stored node list is empty because the trace asks only whether an entry is present,
      // never what it holds.
      parsed.nodes = std::make_shared<const NodeList>();
      cache.put(path, text, parsed);
    } else {
      // Only gets add to the list, so its length is the number of gets and not of operations.
      // Kinds other than "put" are treated as gets.
      PyObject* hit = PyBool_FromLong(cache.get(path, text).has_value());
      PyList_Append(hits, hit);
      Py_DECREF(hit);
    }
  }
  return Py_BuildValue("(Nn)", hits, static_cast<Py_ssize_t>(cache.size()));
}

// source_flood(n, keep): registers n distinct per-request sources, keeping
// the entries of the last `keep` alive; reports (kept, transient, readable
// ids among the last `keep`).
PyObject* source_flood(PyObject*, PyObject* args) {
  Py_ssize_t n, keep;
  if (!PyArg_ParseTuple(args, "nn", &n, &keep)) return nullptr;
  brumo::SourceRegistry registry;
  std::vector<std::pair<size_t, std::shared_ptr<const brumo::SourceText>>> held;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The path repeats every seven sources while the text never does: 0 and 7 share ipc0.trv but
    // hold "f 0" and "f 7".
    auto added = registry.add("ipc" + std::to_string(i % 7) + ".trv", "f " + std::to_string(i));
    // With n = 10 and keep = 3, the entries 7, 8 and 9 are held. This vector's share of any other
    // entry ends with its turn of the loop, since added is dropped there.
    if (i >= n - keep) held.push_back(std::move(added));
  }
  Py_ssize_t readable = 0;
  // An id counts as readable only if it still leads to the same text, so one that now stood for
  // another source would not count.
  for (const auto& [id, entry] : held)
    if (auto found = registry.find(id); found && found->text == entry->text) ++readable;
  return Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(registry.kept_len()),
                       static_cast<Py_ssize_t>(registry.transient_len()), readable);
}

// compiled_bodies(on) -> whether they were on: function bodies in their
// compiled form, or on the tree walker alone (process-wide).
PyObject* compiled_bodies(PyObject*, PyObject* args) {
  int on = 1;
  if (!PyArg_ParseTuple(args, "p", &on)) return nullptr;
  // Read before the switch is changed, so a caller can put the old setting back afterwards.
  const bool before = brumo::compiled_bodies();
  brumo::set_compiled_bodies(on != 0);
  return PyBool_FromLong(before ? 1 : 0);
}

// compiled_steps(source, tarvik) -> the names of the steps of the compiled
// form of the function literal that source holds.
PyObject* compiled_steps(PyObject*, PyObject* args) {
  const char* text;
  int tarvik = 1;
  if (!PyArg_ParseTuple(args, "s|p", &text, &tarvik)) return nullptr;
  // The language choice reaches the parser only through the ending of the made-up file name.
  auto nodes = brumo::parse_source(tarvik ? "steps.trv" : "steps.bru", text, 0);
  if (!nodes.ok() || (*nodes)->empty()) {
    PyErr_SetString(PyExc_ValueError, "not a function literal");
    return nullptr;
  }
  // Only the first statement is looked at. Each step passes null on if the one before failed, so a
  // single test below covers a node that is no literal, a literal that is no function and a
  // function without a compiled form.
  const auto* lit = (**nodes)[0].get_if<brumo::node::Literal>();
  const brumo::FuncRef* fn = lit != nullptr ? lit->value.get_if<brumo::Kind::Fn>() : nullptr;
  const brumo::CompiledFn* form = fn != nullptr ? brumo::compiled_form(**fn) : nullptr;
  if (form == nullptr) {
    PyErr_SetString(PyExc_ValueError, "not a compiled function literal");
    return nullptr;
  }
  PyObject* out = PyList_New(0);
  // The function is reached through pointers into nodes, which must therefore stay alive until the
  // steps have been read.
  for (const auto& step : form->code) {
    PyObject* name = PyUnicode_FromString(brumo::CompiledFn::op_name(step.op));
    PyList_Append(out, name);
    Py_DECREF(name);
  }
  return out;
}

}  // namespace

TESTKIT_FUNCTION(compiled_steps, compiled_steps, METH_VARARGS,
                 "compiled_steps(source, tarvik=True) -> names of the compiled steps of a function literal");
TESTKIT_FUNCTION(compiled_bodies, compiled_bodies, METH_VARARGS,
                 "compiled_bodies(on) -> before: function bodies compiled, or on the tree walker alone");
TESTKIT_FUNCTION(engine_new, engine_new, METH_VARARGS, "engine_new(tarvik=False) -> engine");
TESTKIT_FUNCTION(engine_run, engine_run, METH_VARARGS, "engine_run(engine, nodes, path='', text='') -> value");
TESTKIT_FUNCTION(engine_eval, engine_eval, METH_VARARGS, "engine_eval(engine, request, path='') -> value");
TESTKIT_FUNCTION(engine_fn_call, engine_fn_call, METH_VARARGS, "engine_fn_call(engine, name, args) -> value");
TESTKIT_FUNCTION(engine_set_var, engine_set_var, METH_VARARGS, "engine_set_var(engine, name, value)");
TESTKIT_FUNCTION(engine_op, engine_op, METH_VARARGS, "engine_op(engine, op, a=None, b=None)");
TESTKIT_FUNCTION(engine_run_nested, engine_run_nested, METH_VARARGS, "engine_run_nested(engine, depth) -> value");
TESTKIT_FUNCTION(index_at, index_at, METH_VARARGS, "index_at(collection, index) -> value");
TESTKIT_FUNCTION(index_assign_value, index_assign_value, METH_VARARGS, "index_assign_value(current, value, key)");
TESTKIT_FUNCTION(parse_cache_trace, parse_cache_trace, METH_VARARGS, "parse_cache_trace(capacity, ops)");
TESTKIT_FUNCTION(source_flood, source_flood, METH_VARARGS, "source_flood(n, keep)");

}  // namespace corehost_testkit
