// Test-kit access to the conversion of syntax trees into evaluation nodes:
// whole sources through parse_source, single literal tokens, and trees the
// grammar never builds (to check that they fail cleanly).
#include <string>
#include <string_view>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include "python/arrow_exchange.h"
#include "syntax/literal_conversion.h"
#include "syntax/lower_node.h"
#include "syntax/node_builder.h"
#include "syntax/parse_source.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/func.h"

namespace corehost_testkit {
namespace {

using brumo::EvalNode;
using brumo::Kind;
using brumo::OmbraObj;
namespace node = brumo::node;

// Turns source text, single tokens or hand-built trees into evaluation nodes and shows the result
// to Python as nested tuples and lists. The entry points parse or convert first and return an
// error tuple when that fails; otherwise the nodes go through node_to_py, which calls itself
// through box_to_py for a single child and through nodes_to_py for a list. Literal values take
// their own path, and a function value leads back to nodes_to_py for its body, which is why this
// function is declared ahead of its helpers. literal_data leaves that path and exports Arrow data
// instead.
PyObject* node_to_py(const EvalNode& n);

// Keeps the order of the nodes. One child that can't be shown drops the whole list and returns
// null with that child's Python exception still set, so a caller never sees a shortened list.
PyObject* nodes_to_py(const brumo::NodeList& nodes) {
  PyObject* list = PyList_New(0);
  for (const auto& n : nodes) {
    PyObject* item = node_to_py(n);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_Append takes its own reference, so the one held here has to be released or each item
    // would leak.
    PyList_Append(list, item);
    Py_DECREF(item);
  }
  return list;
}

// Passes the length along, so a NUL byte inside a name or a function body doesn't cut the text
// short. The bytes are decoded as UTF-8.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyObject* strings(const std::vector<std::string>& items) {
  PyObject* list = PyList_New(0);
  for (const auto& s : items) {
    PyObject* item = text(s);
    PyList_Append(list, item);
    Py_DECREF(item);
  }
  return list;
}

const char* lang_name(brumo::Lang lang) { return brumo::lang_debug_name(lang); }

// Values a literal node may hold: the value descs, plus the kinds made only
// here (tables, matrices, column expressions and function values).
PyObject* literal_value_to_py(const OmbraObj& v) {
  switch (v.kind()) {
    // Each column is wrapped as a series value so that value_to_desc can describe it like any
    // other series.
    case Kind::DataFrame: {
      PyObject* columns = PyList_New(0);
      for (const auto& column : v.get<Kind::DataFrame>().columns()) {
        PyObject* item = value_to_desc(OmbraObj::series(column));
        PyList_Append(columns, item);
        Py_DECREF(item);
      }
      // "N" hands the reference to the list over to the tuple, so columns must not be released
      // afterwards. "L" reads a long long from the variable arguments, so the cast on the height
      // has to match it.
      return Py_BuildValue("(sLN)", "df", static_cast<long long>(v.get<Kind::DataFrame>().height()), columns);
    }
    case Kind::Matrix: {
      // The cells come out as one flat list in the order in which the matrix stores them, with
      // rows and cols beside it to give the shape.
      const auto& m = v.get<Kind::Matrix>();
      PyObject* data = PyList_New(0);
      for (double x : m.data) {
        PyObject* item = PyFloat_FromDouble(x);
        PyList_Append(data, item);
        Py_DECREF(item);
      }
      return Py_BuildValue("(snnN)", "matrix", static_cast<Py_ssize_t>(m.rows), static_cast<Py_ssize_t>(m.cols), data);
    }
    case Kind::Expr: return Py_BuildValue("(sN)", "expr", text(v.get<Kind::Expr>().to_string()));
    // The body is shown as nodes too, so a function literal inside another function appears nested
    // at its place. The source id and position are part of the tuple, so two functions with the
    // same text at different places give different results.
    case Kind::Fn: {
      const auto& f = *v.get<Kind::Fn>();
      return Py_BuildValue("(sNNnnsN)", "fn", text(f.fn_body), strings(f.params),
                           static_cast<Py_ssize_t>(f.pos.source_id), static_cast<Py_ssize_t>(f.pos.pos),
                           lang_name(f.lang), nodes_to_py(f.body()));
    }
    default: return value_to_desc(v);
  }
}

PyObject* box_to_py(const brumo::Box<EvalNode>& b) { return node_to_py(*b); }

// Tests the node against one type after another and builds a tuple that starts with the kind name,
// followed by the fields in a fixed order that the Python side reads by position. The children are
// built inside the Py_BuildValue arguments with "N", which takes over their references. A child
// that failed arrives as null and makes Py_BuildValue return null too, so the exception travels up
// without a check at each branch.
PyObject* node_to_py(const EvalNode& n) {
  const char* name = brumo::node_kind_name(n.kind());
  // Literals are tagged "Lit" here instead of with the name from node_kind_name.
  if (auto* x = n.get_if<node::Literal>()) return Py_BuildValue("(sN)", "Lit", literal_value_to_py(x->value));
  if (auto* x = n.get_if<node::ShortCircuit>())
    return Py_BuildValue("(sNNN)", name, text(x->op), box_to_py(x->left_cond), box_to_py(x->right_cond));
  if (auto* x = n.get_if<node::UnaryExp>()) return Py_BuildValue("(sNN)", name, box_to_py(x->op), box_to_py(x->exp));
  if (auto* x = n.get_if<node::BinaryExp>())
    return Py_BuildValue("(sNNN)", name, box_to_py(x->op), box_to_py(x->lhs), box_to_py(x->rhs));
  if (auto* x = n.get_if<node::AssignmentExp>()) return Py_BuildValue("(sNN)", name, text(x->id), box_to_py(x->exp));
  if (auto* x = n.get_if<node::IndexAssignmentExp>())
    return Py_BuildValue("(sNNN)", name, text(x->id), nodes_to_py(x->indices), box_to_py(x->exp));
  if (auto* x = n.get_if<node::Id>())
    return Py_BuildValue("(sNnn)", name, text(x->name), static_cast<Py_ssize_t>(x->pos.source_id),
                         static_cast<Py_ssize_t>(x->pos.pos));
  if (auto* x = n.get_if<node::FnCall>())
    return Py_BuildValue("(ssnnNN)", name, lang_name(x->lang), static_cast<Py_ssize_t>(x->pos.source_id),
                         static_cast<Py_ssize_t>(x->pos.pos), box_to_py(x->f), nodes_to_py(x->args));
  if (auto* x = n.get_if<node::If>())
    return Py_BuildValue("(sNNN)", name, box_to_py(x->cond), nodes_to_py(x->nodes), box_to_py(x->else_nodes));
  if (auto* x = n.get_if<node::While>()) return Py_BuildValue("(sNN)", name, box_to_py(x->cond), nodes_to_py(x->nodes));
  if (auto* x = n.get_if<node::IfElse>()) return Py_BuildValue("(sN)", name, nodes_to_py(x->nodes));
  if (auto* x = n.get_if<node::Try>())
    return Py_BuildValue("(sNNN)", name, nodes_to_py(x->tries), text(x->err_id), nodes_to_py(x->catches));
  if (auto* x = n.get_if<node::Return>()) return Py_BuildValue("(sN)", name, box_to_py(x->exp));
  if (auto* x = n.get_if<node::Raise>()) return Py_BuildValue("(sN)", name, box_to_py(x->exp));
  if (auto* x = n.get_if<node::DataFrame>()) return Py_BuildValue("(sN)", name, nodes_to_py(x->columns));
  if (auto* x = n.get_if<node::Matrix>()) return Py_BuildValue("(sN)", name, nodes_to_py(x->rows));
  if (auto* x = n.get_if<node::Dict>())
    return Py_BuildValue("(sNN)", name, strings(x->keys), nodes_to_py(x->values));
  if (auto* x = n.get_if<node::List>()) return Py_BuildValue("(sN)", name, nodes_to_py(x->items));
  if (auto* x = n.get_if<node::ColExp>()) return Py_BuildValue("(sNN)", name, text(x->name), box_to_py(x->exp));
  if (auto* x = n.get_if<node::Query>()) {
    // Indexed by the numeric value of the query operation, so the order of these names must follow
    // the order of the enum. A new operation needs its name added here, or the index runs past the
    // array.
    static constexpr const char* kKinds[] = {"Select", "Update", "Delete"};
    // A query without a limit shows None. Py_NewRef is needed because "N" below consumes one
    // reference in either case.
    PyObject* limit = x->limited_exp ? box_to_py(*x->limited_exp) : Py_NewRef(Py_None);
    return Py_BuildValue("(ssNNNNN)", name, kKinds[static_cast<int>(x->op)], nodes_to_py(x->op_exp),
                         nodes_to_py(x->by_exp), box_to_py(x->from_exp), nodes_to_py(x->where_exp), limit);
  }
  // Reached by node types without a branch above: they show as a tuple of one, the kind name, and
  // any fields they have don't appear.
  return Py_BuildValue("(s)", name);
}

std::string arg_text(const char* data, Py_ssize_t size) { return std::string(data, static_cast<size_t>(size)); }

// lower(source_name, text, source_id=0) -> [node, ...] or ("err!", kind, message)
PyObject* lower(PyObject*, PyObject* args) {
  const char *name = nullptr, *body = nullptr;
  Py_ssize_t name_size = 0, body_size = 0, source_id = 0;
  if (!PyArg_ParseTuple(args, "s#s#|n", &name, &name_size, &body, &body_size, &source_id)) return nullptr;
  // The arguments are copied into C++ strings while the interpreter lock is still held, so the
  // parse below works without touching a Python object.
  const std::string source_name = arg_text(name, name_size), source = arg_text(body, body_size);
  // Declared before the unlocked block because the macro pair opens and closes a scope of its own.
  // The error it starts with is only a placeholder that the parse replaces.
  brumo::Result<std::shared_ptr<const brumo::NodeList>> parsed = brumo::BrumoErr();
  Py_BEGIN_ALLOW_THREADS
  parsed = brumo::parse_source(source_name, source, static_cast<size_t>(source_id));
  Py_END_ALLOW_THREADS
  if (!parsed.ok()) return err_to_py(parsed.error());
  // The first star opens the Result, the second the shared pointer to the node list. parsed keeps
  // the list alive while it is being shown.
  return nodes_to_py(**parsed);
}

// lowered_equal(name_a, text_a, name_b, text_b) -> whether both sources
// convert to equal node lists (copies of the first compared with the second)
PyObject* lowered_equal(PyObject*, PyObject* args) {
  const char *na = nullptr, *ta = nullptr, *nb = nullptr, *tb = nullptr;
  Py_ssize_t sna = 0, sta = 0, snb = 0, stb = 0;
  if (!PyArg_ParseTuple(args, "s#s#s#s#", &na, &sna, &ta, &sta, &nb, &snb, &tb, &stb)) return nullptr;
  // Both texts are parsed under source id 0, so the ids can't be what makes the two lists differ.
  auto a = brumo::parse_source(arg_text(na, sna), arg_text(ta, sta), 0);
  auto b = brumo::parse_source(arg_text(nb, snb), arg_text(tb, stb), 0);
  // When both sources fail, the error of the first is the one returned.
  if (!a.ok()) return err_to_py(a.error());
  if (!b.ok()) return err_to_py(b.error());
  const brumo::NodeList copy = **a;
  return PyBool_FromLong(copy == **b);
}

// Walks the token kinds by number until the printed name matches. Nil is itself a token kind, so
// the return value alone can't tell a miss from a match; callers must look at found, which is set
// on both paths.
brumo::TokenKind token_kind_named(std::string_view name, bool& found) {
  for (int k = 0; k < brumo::kTokenKindCount; ++k) {
    const auto kind = static_cast<brumo::TokenKind>(k);
    if (name == brumo::token_kind_name(kind)) {
      found = true;
      return kind;
    }
  }
  found = false;
  return brumo::TokenKind::Nil;
}

// convert_literal(token_kind, text) -> value desc or ("err!", kind, message);
// the token stands alone in a source named "lit.trv" made of its text.
PyObject* convert_literal(PyObject*, PyObject* args) {
  const char *kind_name = nullptr, *body = nullptr;
  Py_ssize_t body_size = 0;
  if (!PyArg_ParseTuple(args, "ss#", &kind_name, &body, &body_size)) return nullptr;
  bool found = false;
  const auto kind = token_kind_named(kind_name, found);
  if (!found) {
    PyErr_SetString(PyExc_ValueError, "unknown token kind");
    return nullptr;
  }
  const std::string source = arg_text(body, body_size);
  const brumo::ParseContext context{"lit.trv", source, 0, brumo::Lang::Tarvik};
  const brumo::Token token = brumo::Token::with_text(kind, source);
  // The span covers the whole source in bytes, so it matches the token's text exactly: "12.5"
  // gives the span 0 to 4.
  auto value = brumo::literal_to_obj(token, brumo::Span{0, source.size()}, context);
  if (!value.ok()) return err_to_py(value.error());
  return literal_value_to_py(*value);
}

// Trees no grammar builds, each breaking one thing the conversion relies on.
const brumo::AstNode* broken_tree(brumo::NodeBuilder& b, std::string_view which, const brumo::Token* id_token,
                                  const brumo::Token* int_token) {
  using brumo::AstKind;
  using brumo::Span;
  using Nodes = brumo::NodeBuilder::Nodes;
  // Covers the first byte of the three-byte source "x+1". Most cases use it for every node, so
  // their spans stay inside the source and the shape of the tree is what is wrong.
  const Span s{0, 1};
  const auto* x = b.id(id_token, s);
  const auto* one = b.lit(int_token, s);
  // A well-formed block with one literal in it. It serves as a valid part in some cases and, in
  // the next line, as the root where a value belongs.
  const auto* body = b.list(AstKind::Block, Nodes{one}, s);
  if (which == "block_as_value") return body;
  // The source is three bytes long, so this span starts at its end and runs two bytes beyond it.
  if (which == "error_node") return b.empty(AstKind::Error, Span{3, 5});
  // The item is a bare literal here; in the next case it is a pair, but with a literal as its key.
  if (which == "dict_item_not_pair") return b.list(AstKind::Dict, Nodes{one}, s);
  if (which == "dict_key_not_id") return b.list(AstKind::Dict, Nodes{b.pair(one, one, s)}, s);
  if (which == "assign_to_literal") return b.assign(one, {}, s, one, s);
  if (which == "index_assign_to_literal") return b.assign(one, Nodes{one}, s, one, s);
  if (which == "if_then_not_block") return b.if_node(one, one, b.empty(AstKind::Nil, s), s);
  if (which == "while_body_not_block") return b.while_node(one, x, s);
  if (which == "try_err_not_id") return b.try_node(body, one, body, s);
  if (which == "fn_param_not_id") return b.fn(Nodes{one}, s, body, s);
  // The parameter is a proper name this time, and only the outer span is wrong: it ends at 1000 in
  // a source of three bytes.
  if (which == "fn_span_past_source") return b.fn(Nodes{x}, s, body, Span{0, 1000});
  if (which == "lit_of_name") return b.lit(id_token, s);
  if (which == "lit_without_token") return b.lit(nullptr, s);
  // The operator is missing here. In the next case the operand is missing instead, and the unary
  // node sits inside a block, so the failure has to come up through the enclosing list.
  if (which == "unary_missing_child") return b.unary(nullptr, one, s);
  if (which == "block_with_missing_child") return b.list(AstKind::Block, Nodes{b.unary(x, nullptr, s)}, s);
  if (which == "query_unknown_cmd") return b.query("Upsert", {}, {}, x, {}, nullptr, s);
  if (which == "too_deep") {
    const brumo::AstNode* n = one;
    // Each pass wraps the tree so far in one more bracket, so the root is the outermost of 600
    // levels with the literal at the centre.
    for (int i = 0; i < 600; ++i) n = b.located(AstKind::Bracket, n, s);
    return n;
  }
  // Null stands for an unknown case name, which lower_broken turns into a ValueError.
  return nullptr;
}

// lower_broken(case) -> ("err!", kind, message) or the node when it converted
PyObject* lower_broken(PyObject*, PyObject* args) {
  const char* which = nullptr;
  if (!PyArg_ParseTuple(args, "s", &which)) return nullptr;
  const std::string source = "x+1";
  // The builder works on this tree and the root comes from the builder, so both stay in scope
  // until the conversion is done.
  brumo::SyntaxTree tree(brumo::Syntax::Tarvik, {}, source.size());
  brumo::NodeBuilder builder(tree);
  // The tokens are made by hand with texts that also occur in "x+1"; no scanner runs over the
  // source.
  const auto* id_token = builder.make_token(brumo::Token::with_text(brumo::TokenKind::Id, "x"));
  const auto* int_token = builder.make_token(brumo::Token::with_text(brumo::TokenKind::Int, "1"));
  const brumo::AstNode* root = broken_tree(builder, which, id_token, int_token);
  if (!root) {
    PyErr_SetString(PyExc_ValueError, "unknown case");
    return nullptr;
  }
  const brumo::ParseContext context{"broken.trv", source, 0, brumo::Lang::Tarvik};
  auto converted = brumo::to_eval_node(*root, context);
  if (!converted.ok()) return err_to_py(converted.error());
  return node_to_py(*converted);
}

// literal_data(source_name, text) -> Arrow stream of the one literal
// statement's series, or of its table; an error tuple otherwise
PyObject* literal_data(PyObject*, PyObject* args) {
  const char *name = nullptr, *body = nullptr;
  Py_ssize_t name_size = 0, body_size = 0;
  if (!PyArg_ParseTuple(args, "s#s#", &name, &name_size, &body, &body_size)) return nullptr;
  auto parsed = brumo::parse_source(arg_text(name, name_size), arg_text(body, body_size), 0);
  if (!parsed.ok()) return err_to_py(parsed.error());
  const brumo::NodeList& nodes = **parsed;
  // Exactly one statement is accepted. With none or with two, literal stays null and the call ends
  // in the ValueError below, as it does for a single statement that isn't a literal.
  const auto* literal = nodes.size() == 1 ? nodes[0].get_if<node::Literal>() : nullptr;
  if (literal) {
    // A literal of another kind, such as a plain integer, passes both tests and also ends in the
    // ValueError. The pointers reach into the node list, which parsed keeps alive until the export
    // call returns.
    if (const auto* series = literal->value.get_if<Kind::Series>()) return corehost_py::export_column_stream(series->data());
    if (const auto* table = literal->value.get_if<Kind::DataFrame>()) return corehost_py::export_table_stream(table->table());
  }
  PyErr_SetString(PyExc_ValueError, "not one literal series or table");
  return nullptr;
}

}  // namespace

TESTKIT_FUNCTION(literal_data, literal_data, METH_VARARGS,
                 "literal_data(source_name, text) -> Arrow stream of a literal series or table");
TESTKIT_FUNCTION(lower, lower, METH_VARARGS, "lower(source_name, text, source_id=0) -> nodes or error");
TESTKIT_FUNCTION(lowered_equal, lowered_equal, METH_VARARGS,
                 "lowered_equal(name_a, text_a, name_b, text_b) -> whether the node lists are equal");
TESTKIT_FUNCTION(convert_literal, convert_literal, METH_VARARGS, "convert_literal(token_kind, text) -> value or error");
TESTKIT_FUNCTION(lower_broken, lower_broken, METH_VARARGS, "lower_broken(case) -> error or node");

}  // namespace corehost_testkit
