// Parser access for the tests: trees in their compact or debug text, and
// the rendered reports of a failed parse.
#include <string>
#include <string_view>

#include "syntax/ast_text.h"
#include "syntax/parse_entry.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

PyObject* text_object(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* run_parse(PyObject* args, bool debug_form) {
  const char* name = nullptr;
  Py_ssize_t name_size = 0;
  const char* text = nullptr;
  Py_ssize_t text_size = 0;
  if (!PyArg_ParseTuple(args, "s#s#", &name, &name_size, &text, &text_size)) return nullptr;
  std::string tree_text, report;
  bool ok = false;
  Py_BEGIN_ALLOW_THREADS
  auto parsed = brumo::parse_to_tree(std::string_view(text, static_cast<std::size_t>(text_size)),
                                     std::string_view(name, static_cast<std::size_t>(name_size)));
  ok = parsed.ok();
  if (ok) {
    tree_text = debug_form ? brumo::ast_debug_text(parsed.tree->root()) : brumo::ast_compact_text(parsed.tree->root());
  } else {
    report = std::move(parsed.error_text);
  }
  Py_END_ALLOW_THREADS
  if (ok) return Py_BuildValue("(NO)", text_object(tree_text), Py_None);
  return Py_BuildValue("(ON)", Py_None, text_object(report));
}

// parse(source_name, text) -> (compact tree text or None, report text or None)
PyObject* parse(PyObject*, PyObject* args) { return run_parse(args, false); }

// parse_debug(source_name, text) -> the same with the structural debug text
PyObject* parse_debug(PyObject*, PyObject* args) { return run_parse(args, true); }

}  // namespace

TESTKIT_FUNCTION(parse, parse, METH_VARARGS, "parse(source_name, text) -> (tree text or None, report or None)");
TESTKIT_FUNCTION(parse_debug, parse_debug, METH_VARARGS,
                 "parse_debug(source_name, text) -> (debug tree text or None, report or None)");

}  // namespace corehost_testkit
