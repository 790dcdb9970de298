// Test-kit functions for engine errors and located reports.
#include <arrow/api.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/brumo_err.h"
#include "base/error_report.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

using brumo::BrumoErr;
using Field = std::variant<std::string, long long, std::shared_ptr<arrow::DataType>>;
using Fields = std::vector<Field>;

// The getters are the payload check: at() throws when the payload is too short and std::get throws
// when the item holds another type. err_from_args turns either exception into a "bad payload"
// TypeError, so a getter that returned a default instead would hide a malformed call.
const std::string& t(const Fields& f, size_t i) { return std::get<std::string>(f.at(i)); }
long long n(const Fields& f, size_t i) { return std::get<long long>(f.at(i)); }
// Keeps the low eight bits only, so 257 gives 1 and -1 gives 255.
uint8_t b(const Fields& f, size_t i) { return static_cast<uint8_t>(std::get<long long>(f.at(i))); }
// Converts modulo 2^64, so a test can reach the upper half of the range with negative numbers: -1
// gives 18446744073709551615.
uint64_t z(const Fields& f, size_t i) { return static_cast<uint64_t>(std::get<long long>(f.at(i))); }
// Returns the shared pointer by value, so the type stays alive even after the Fields vector it
// came from is gone.
std::shared_ptr<arrow::DataType> y(const Fields& f, size_t i) {
  return std::get<std::shared_ptr<arrow::DataType>>(f.at(i));
}

// One row of the lookup table: the variant name a test passes and the function that unpacks the
// payload by position into the matching factory call.
struct Maker {
  const char* name;
  // May throw through the getters, so it has to be called inside a try block.
  std::function<BrumoErr(const Fields&)> make;
};

// Each row reads just the positions it needs, so surplus payload items are ignored: ("Err", "a",
// 3) builds the same error as ("Err", "a").
const std::vector<Maker>& makers() {
  // Built on the first call and kept for the rest of the process, so the returned reference stays
  // valid.
  static const std::vector<Maker> table = {
      {"Err", [](const Fields& f) { return BrumoErr::Err(t(f, 0)); }},
      {"EvalErr", [](const Fields& f) { return BrumoErr::EvalErr(t(f, 0)); }},
      {"RaiseErr", [](const Fields& f) { return BrumoErr::RaiseErr(t(f, 0)); }},
      {"InvalidHandleErr", [](const Fields& f) { return BrumoErr::InvalidHandleErr(n(f, 0)); }},
      {"HandleOutOfRangeErr", [](const Fields& f) { return BrumoErr::HandleOutOfRangeErr(n(f, 0), z(f, 1)); }},
      {"ParserErr", [](const Fields& f) { return BrumoErr::ParserErr(t(f, 0)); }},
      {"MismatchedTypeErr", [](const Fields& f) { return BrumoErr::MismatchedTypeErr(t(f, 0), t(f, 1)); }},
      {"UnsupportedUnaryOpErr", [](const Fields& f) { return BrumoErr::UnsupportedUnaryOpErr(t(f, 0), t(f, 1)); }},
      {"UnsupportedBinaryOpErr",
       [](const Fields& f) { return BrumoErr::UnsupportedBinaryOpErr(t(f, 0), t(f, 1), t(f, 2)); }},
      {"UnsupportedQueryValueTypeErr", [](const Fields& f) { return BrumoErr::UnsupportedQueryValueTypeErr(t(f, 0)); }},
      {"UnsupportedQueryUnaryOpErr", [](const Fields& f) { return BrumoErr::UnsupportedQueryUnaryOpErr(t(f, 0)); }},
      {"UnsupportedQueryBinaryOpErr", [](const Fields& f) { return BrumoErr::UnsupportedQueryBinaryOpErr(t(f, 0)); }},
      {"NotSupportedSeriesTypeErr", [](const Fields& f) { return BrumoErr::NotSupportedSeriesTypeErr(y(f, 0)); }},
      {"NotAbleToDeserializeErr", [](const Fields& f) { return BrumoErr::NotAbleToDeserializeErr(b(f, 0)); }},
      {"NotSeriesErr", [](const Fields&) { return BrumoErr::NotSeriesErr(); }},
      {"NotYetImplemented", [](const Fields& f) { return BrumoErr::NotYetImplemented(t(f, 0)); }},
      {"MismatchedArgNumErr", [](const Fields& f) { return BrumoErr::MismatchedArgNumErr(z(f, 0), z(f, 1)); }},
      {"MismatchedArgNumFnErr", [](const Fields& f) { return BrumoErr::MismatchedArgNumFnErr(z(f, 0), z(f, 1)); }},
      {"MismatchedArgTypeErr",
       [](const Fields& f) { return BrumoErr::MismatchedArgTypeErr(t(f, 0), z(f, 1), t(f, 2)); }},
      {"NameErr", [](const Fields& f) { return BrumoErr::NameErr(t(f, 0)); }},
      {"MismatchedLengthErr", [](const Fields& f) { return BrumoErr::MismatchedLengthErr(z(f, 0), z(f, 1)); }},
      {"ForbiddenKeywordErr", [](const Fields& f) { return BrumoErr::ForbiddenKeywordErr(t(f, 0)); }},
      {"OsErr", [](const Fields& f) { return BrumoErr::OsErr(t(f, 0)); }},
      {"ReadLockErr", [](const Fields& f) { return BrumoErr::ReadLockErr(t(f, 0)); }},
      {"WriteLockErr", [](const Fields& f) { return BrumoErr::WriteLockErr(t(f, 0)); }},
      {"NotAbleToSerializeErr", [](const Fields& f) { return BrumoErr::NotAbleToSerializeErr(t(f, 0)); }},
      {"NotSupportedKTypeErr", [](const Fields& f) { return BrumoErr::NotSupportedKTypeErr(b(f, 0)); }},
      {"NotSupportedKListErr", [](const Fields& f) { return BrumoErr::NotSupportedKListErr(b(f, 0)); }},
      {"NotSupportedKNestedListErr", [](const Fields& f) { return BrumoErr::NotSupportedKNestedListErr(b(f, 0)); }},
      {"NotSupportedKMixedListErr",
       [](const Fields& f) { return BrumoErr::NotSupportedKMixedListErr(b(f, 0), b(f, 1)); }},
      {"DeserializationErr", [](const Fields& f) { return BrumoErr::DeserializationErr(t(f, 0)); }},
      {"NotSupportedKOperatorErr", [](const Fields& f) { return BrumoErr::NotSupportedKOperatorErr(b(f, 0)); }},
      {"ServerErr", [](const Fields& f) { return BrumoErr::ServerErr(t(f, 0)); }},
      {"OverLengthErr", [](const Fields&) { return BrumoErr::OverLengthErr(); }},
      {"NotSupportedNestedListTypeErr",
       [](const Fields& f) { return BrumoErr::NotSupportedNestedListTypeErr(y(f, 0)); }},
      {"MissingParCondErr", [](const Fields& f) { return BrumoErr::MissingParCondErr(t(f, 0)); }},
  };
  return table;
}

// The error named by args[0] with the payload args[1:] (str, int, or a
// pyarrow DataType); nullopt with a Python error set otherwise.
std::optional<BrumoErr> err_from_args(PyObject* args, const char* usage) {
  // PyTuple_GET_ITEM does no bounds check, so the size has to be tested before item 0 is read.
  if (PyTuple_GET_SIZE(args) < 1) {
    PyErr_SetString(PyExc_TypeError, usage);
    return std::nullopt;
  }
  // Points into storage owned by the str object, which args keeps alive for the whole call. A
  // non-str name gives null with the Python error already set.
  const char* name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
  if (!name) return std::nullopt;
  // Payload positions shift down by one, since args[0] is the name. For ("HandleOutOfRangeErr", 7,
  // 3) the fields are {7, 3}, and the row reads n(f, 0) = 7 and z(f, 1) = 3.
  Fields fields;
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(args); ++i) {
    PyObject* item = PyTuple_GET_ITEM(args, i);
    if (PyUnicode_Check(item)) {
      Py_ssize_t len = 0;
      // The explicit length keeps NUL characters inside the payload; building the string from the
      // pointer alone would cut it at the first one.
      const char* s = PyUnicode_AsUTF8AndSize(item, &len);
      if (!s) return std::nullopt;
      fields.emplace_back(std::string(s, static_cast<size_t>(len)));
    } else if (PyLong_Check(item)) {
      fields.emplace_back(PyLong_AsLongLong(item));
    } else {
      // Whatever is neither str nor int is taken for a type. The null path adds no error here and
      // relies on import_type to have set one.
      auto type = import_type(item);
      if (!type) return std::nullopt;
      fields.emplace_back(type);
    }
  }
  // The search runs after the payload is converted, so an item that cannot be converted is
  // reported before an unknown name is.
  for (const auto& maker : makers()) {
    // Wrapping one side in std::string compares the characters; two plain char pointers would
    // compare addresses.
    if (std::string(maker.name) != name) continue;
    // A C++ exception must not unwind into the Python interpreter that called this function, so a
    // short or mistyped payload is turned into a Python error here.
    try {
      return maker.make(fields);
    } catch (const std::exception&) {
      PyErr_SetString(PyExc_TypeError, "bad payload");
      return std::nullopt;
    }
  }
  PyErr_SetString(PyExc_ValueError, "unknown error variant");
  return std::nullopt;
}

// Invalid UTF-8 becomes U+FFFD instead of raising, so a message with stray bytes can still be
// shown. Returns a new reference, or null with an error set.
PyObject* text_to_py(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// err_message(variant, *payload) -> (variant number, message)
PyObject* err_message(PyObject*, PyObject* args) {
  auto err = err_from_args(args, "err_message(variant, *payload)");
  if (!err) return nullptr;
  // Kept in a local so that data() stays valid until Py_BuildValue has copied the bytes. The "s#"
  // format decodes strictly, unlike text_to_py.
  std::string message = err->message();
  return Py_BuildValue("(is#)", static_cast<int>(err->kind()), message.data(),
                       static_cast<Py_ssize_t>(message.size()));
}

// err_copies(variant, *payload) -> (all copies equal the original,
// [message of each copy]). The copies: copy-constructed, moved, assigned
// over another error, and carried through a Result that switches between
// a value and the error.
PyObject* err_copies(PyObject*, PyObject* args) {
  auto original = err_from_args(args, "err_copies(variant, *payload)");
  if (!original) return nullptr;
  BrumoErr copied(*original);
  // A separate copy is given up to the move, which leaves *original intact as the reference for
  // the comparisons below.
  BrumoErr source(*original);
  BrumoErr moved(std::move(source));
  // Starts as a different error, so the assignment has existing state to replace; anything left
  // over from "other" would show in the comparison or the message.
  BrumoErr assigned = BrumoErr::OsErr("other");
  assigned = copied;
  // The alias names the same object, which makes the next line a self-assignment. It must leave
  // the error unchanged.
  BrumoErr& alias = assigned;
  assigned = alias;
  // The Result goes from error to value and back to error, then is copied, so each change of state
  // has to destroy the old content and build the new. The second error comes from moved, so damage
  // done by the move would show up here too.
  brumo::Result<brumo::OmbraObj> result = *original;
  result = brumo::OmbraObj::i64(1);
  result = brumo::Result<brumo::OmbraObj>(moved);
  brumo::Result<brumo::OmbraObj> result_copy = result;
  // Refers into result_copy, which has to stay alive and unassigned until the messages have been
  // read.
  const BrumoErr& carried = result_copy.error();
  bool equal = copied == *original && moved == *original && assigned == *original && carried == *original;
  PyObject* messages = PyList_New(0);
  // Pointers let the loop visit the four objects themselves without making more copies. The
  // messages come out in this order: copied, moved, assigned, carried.
  for (const BrumoErr* e : std::initializer_list<const BrumoErr*>{&copied, &moved, &assigned, &carried}) {
    PyObject* text = text_to_py(e->message());
    // PyList_Append takes its own reference, so the local one is released on success and on
    // failure alike. Py_XDECREF is used here because text itself may be null.
    if (!text || PyList_Append(messages, text) < 0) {
      Py_XDECREF(text);
      Py_DECREF(messages);
      return nullptr;
    }
    Py_DECREF(text);
  }
  // "N" hands both new references over to the tuple, so neither is released here.
  return Py_BuildValue("(NN)", PyBool_FromLong(equal), messages);
}

// default_err() -> (variant number, text, number, message) of a
// default-constructed error.
PyObject* default_err(PyObject*, PyObject*) {
  BrumoErr err;
  // The values are read from a copy, so the call also exercises copying an error that was never
  // given a payload.
  BrumoErr copy = err;
  // Variadic arguments are not converted to match the format, so the casts must give exactly the
  // int that "i" expects and the unsigned long long that "K" expects.
  return Py_BuildValue("(iNKN)", static_cast<int>(copy.kind()), text_to_py(copy.text(2)),
                       static_cast<unsigned long long>(copy.number(1)), text_to_py(copy.message()));
}

// error_report(source, name, offset, message) -> text
PyObject* error_report(PyObject*, PyObject* args) {
  const char* source = nullptr;
  Py_ssize_t source_len = 0;
  const char* name = nullptr;
  unsigned long long offset = 0;
  const char* message = nullptr;
  // "s#" passes the source with its length, so it may contain NUL characters, while "s" rejects
  // them in name and message. "K" does no overflow check, and the offset goes on to the renderer
  // without being compared with the source length.
  if (!PyArg_ParseTuple(args, "s#sKs", &source, &source_len, &name, &offset, &message)) return nullptr;
  std::string out = brumo::render_error_report(std::string_view(source, static_cast<size_t>(source_len)), name,
                                               static_cast<size_t>(offset), message);
  return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace");
}

// error_report_bytes(source_bytes, offset) -> text, for offsets inside
// characters and odd bytes.
PyObject* error_report_bytes(PyObject*, PyObject* args) {
  const char* source = nullptr;
  Py_ssize_t source_len = 0;
  unsigned long long offset = 0;
  // "y#" takes the bytes as they are, so the source need not be valid UTF-8, which the str
  // argument of error_report cannot express.
  if (!PyArg_ParseTuple(args, "y#K", &source, &source_len, &offset)) return nullptr;
  std::string out = brumo::render_error_report(std::string_view(source, static_cast<size_t>(source_len)), "s",
                                               static_cast<size_t>(offset), "m");
  // Returned as bytes so a test sees the exact output; decoding with "replace", as error_report
  // does, would hide which bytes were written.
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

}  // namespace

TESTKIT_FUNCTION(err_message, err_message, METH_VARARGS, "err_message(variant, *payload) -> (number, message)");
TESTKIT_FUNCTION(err_copies, err_copies, METH_VARARGS, "err_copies(variant, *payload) -> (equal, [messages])");
// METH_NOARGS fits default_err because it ignores its second parameter; the others parse an
// argument tuple and need METH_VARARGS.
TESTKIT_FUNCTION(default_err, default_err, METH_NOARGS, "default_err() -> (number, text, number, message)");
TESTKIT_FUNCTION(error_report, error_report, METH_VARARGS, "error_report(source, name, offset, message) -> text");
TESTKIT_FUNCTION(error_report_bytes, error_report_bytes, METH_VARARGS, "error_report_bytes(bytes, offset) -> bytes");

}  // namespace corehost_testkit
