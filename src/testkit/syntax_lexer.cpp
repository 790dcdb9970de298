// Lexer access for the tests: tokens and errors as plain Python data.
#include <string>
#include <string_view>

#include "syntax/lexer.h"
#include "syntax/token.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

// Runs the lexer on text from Python and returns its tokens and errors as tuples, lists and
// numbers. lex gives everything, lex_bytes reports only whether tokens were produced along with
// the errors, and lex_count gives just a number. token_text and error_tuple build the nested
// pieces and return new references that the callers pass on. Nothing is kept between calls.
PyObject* token_text(const brumo::Token& token) {
  std::string text;
  // Kinds with text copy it and punctuation is encoded from its character; any other kind leaves
  // the text empty, so its kind name has to identify it.
  if (brumo::kind_has_text(token.kind)) text = token.text;
  else if (token.kind == brumo::TokenKind::Punc) brumo::append_utf8(text, token.ch);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* error_tuple(const brumo::SyntaxError& e) {
  PyObject* expected = PyList_New(0);
  for (const auto& item : e.expected) {
    std::string text = brumo::expected_item_text(item);
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    PyList_Append(expected, s);
    Py_DECREF(s);
  }
  // An absent value becomes None, distinct from an empty string. Py_NewRef is needed because N
  // below consumes one reference in either case.
  PyObject* found = e.found ? PyUnicode_FromStringAndSize(e.found->data(), static_cast<Py_ssize_t>(e.found->size()))
                            : Py_NewRef(Py_None);
  return Py_BuildValue("(nnNN)", static_cast<Py_ssize_t>(e.span.start), static_cast<Py_ssize_t>(e.span.end), found,
                       expected);
}

// lex(text) -> (tokens or None, errors); a token is (kind, text, start, end),
// an error (start, end, found or None, [expected items]).
PyObject* lex(PyObject*, PyObject* args) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyArg_ParseTuple(args, "s#", &data, &size)) return nullptr;
  brumo::LexResult result;
  {
    // Lexing reads only the borrowed buffer, which args keeps alive, so the interpreter lock can
    // be released. The result is declared outside because the macro pair opens its own scope.
    Py_BEGIN_ALLOW_THREADS
    result = brumo::lex_source(std::string_view(data, static_cast<std::size_t>(size)));
    Py_END_ALLOW_THREADS
  }
  PyObject* tokens = Py_NewRef(Py_None);
  if (result.tokens) {
    // Gives back the None reference before the list replaces it. Text that lexes to zero tokens
    // yields an empty list, not None.
    Py_DECREF(tokens);
    tokens = PyList_New(0);
    for (const auto& t : *result.tokens) {
      PyObject* item = Py_BuildValue("(sNnn)", brumo::token_kind_name(t.token.kind), token_text(t.token),
                                     static_cast<Py_ssize_t>(t.span.start), static_cast<Py_ssize_t>(t.span.end));
      PyList_Append(tokens, item);
      Py_DECREF(item);
    }
  }
  PyObject* errors = PyList_New(0);
  for (const auto& e : result.errors) {
    PyObject* item = error_tuple(e);
    PyList_Append(errors, item);
    Py_DECREF(item);
  }
  return Py_BuildValue("(NN)", tokens, errors);
}

// lex_bytes(data) -> the same as lex, for text that need not be valid UTF-8.
PyObject* lex_bytes(PyObject*, PyObject* args) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  // y# takes a bytes-like object and does no encoding check, so malformed input reaches the lexer
  // unchanged.
  if (!PyArg_ParseTuple(args, "y#", &data, &size)) return nullptr;
  brumo::LexResult result = brumo::lex_source(std::string_view(data, static_cast<std::size_t>(size)));
  PyObject* errors = PyList_New(0);
  for (const auto& e : result.errors) {
    PyObject* item = error_tuple(e);
    PyList_Append(errors, item);
    Py_DECREF(item);
  }
  // Only the presence of tokens is reported, so their text never has to be decoded into a str.
  return Py_BuildValue("(NN)", PyBool_FromLong(result.tokens.has_value()), errors);
}

// token_count(text) -> number of tokens, or -1 when the text does not lex.
PyObject* lex_count(PyObject*, PyObject* args) {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyArg_ParseTuple(args, "s#", &data, &size)) return nullptr;
  // Stays -1 when there are no tokens to count, so 0 means the text lexed to an empty list.
  // Declared before the macro so that it outlives the macro's scope.
  Py_ssize_t count = -1;
  Py_BEGIN_ALLOW_THREADS
  auto result = brumo::lex_source(std::string_view(data, static_cast<std::size_t>(size)));
  if (result.tokens) count = static_cast<Py_ssize_t>(result.tokens->size());
  Py_END_ALLOW_THREADS
  return PyLong_FromSsize_t(count);
}

}  // namespace

TESTKIT_FUNCTION(lex, lex, METH_VARARGS, "lex(text) -> (tokens or None, errors)");
TESTKIT_FUNCTION(lex_bytes, lex_bytes, METH_VARARGS, "lex_bytes(data) -> (lexed, errors)");
TESTKIT_FUNCTION(lex_count, lex_count, METH_VARARGS, "lex_count(text) -> token count or -1");

}  // namespace corehost_testkit
