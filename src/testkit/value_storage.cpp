// Test-kit functions for how values are copied, moved and assigned: every
// route must leave an equal value behind, also when the source lives inside
// the value being overwritten.
#include <string>
#include <utility>
#include <vector>

#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/ombra_obj.h"

namespace corehost_testkit {
namespace {

using brumo::Kind;
using brumo::OmbraObj;

// The debug texts of the values: they show every payload in full.
PyObject* texts_to_py(const std::vector<OmbraObj>& values) {
  PyObject* out = PyList_New(0);
  for (const auto& v : values) {
    std::string text = v.fmt_debug();
    PyObject* item = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!item || PyList_Append(out, item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(out);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return out;
}

// value_copies(a, b) -> ([debug text of a, then of a after each route],
// variant number of a moved-from a). Routes: copy, move, copy-assign and move-assign over b, b assigned
// over a copy of a and a assigned back, and self-assignment.
PyObject* value_copies(PyObject*, PyObject* args) {
  PyObject* desc_a = nullptr;
  PyObject* desc_b = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &desc_a, &desc_b)) return nullptr;
  auto a = value_from_desc(desc_a);
  if (!a) return nullptr;
  auto b = value_from_desc(desc_b);
  if (!b) return nullptr;

  std::vector<OmbraObj> out{*a};
  OmbraObj copied(*a);
  out.push_back(copied);
  OmbraObj source(*a);
  OmbraObj moved(std::move(source));
  out.push_back(moved);
  OmbraObj assigned(*b);
  assigned = *a;
  out.push_back(assigned);
  OmbraObj move_source(*a);
  OmbraObj move_assigned(*b);
  move_assigned = std::move(move_source);
  out.push_back(move_assigned);
  OmbraObj round_trip(*a);
  round_trip = *b;
  round_trip = *a;
  out.push_back(round_trip);
  OmbraObj self(*a);
  OmbraObj& alias = self;
  self = alias;
  self = std::move(alias);
  out.push_back(self);

  PyObject* values = texts_to_py(out);
  if (!values) return nullptr;
  // The moved-from source keeps its variant (its payload is moved-from).
  return Py_BuildValue("(Ni)", values, source.index());
}

// own_part(desc) -> [debug text of the part, of the value overwritten by
// it by copy, by move]: a list, dict or boxed return value
// overwritten by its own first item (or boxed value), by copy and by move
// (a boxed value is shared and immutable: copied both times). Each value
// holds the only reference to its parts.
PyObject* own_part(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "O", &desc)) return nullptr;
  auto v = value_from_desc(desc);
  if (!v) return nullptr;
  OmbraObj part;
  if (auto* items = v->get_if<Kind::MixedList>(); items && !items->empty()) part = items->front();
  if (auto* dict = v->get_if<Kind::Dict>(); dict && !dict->empty()) part = dict->begin()->second;
  if (auto* boxed = v->get_if<Kind::Return>()) part = **boxed;
  OmbraObj by_move = v->is(Kind::Return) ? OmbraObj::ret(*v->get<Kind::Return>()) : *v;
  OmbraObj by_copy(std::move(*v));
  if (auto* items = by_copy.get_if<Kind::MixedList>()) {
    by_copy = items->at(0);
    by_move = std::move(by_move.get<Kind::MixedList>().at(0));
  } else if (auto* dict = by_copy.get_if<Kind::Dict>()) {
    std::string key = dict->begin()->first;
    by_copy = dict->begin()->second;
    by_move = std::move(*by_move.get<Kind::Dict>().find(key));
  } else if (auto* boxed = by_copy.get_if<Kind::Return>()) {
    by_copy = **boxed;
    by_move = *by_move.get<Kind::Return>();
  } else {
    PyErr_SetString(PyExc_ValueError, "a list, dict or return value");
    return nullptr;
  }
  return texts_to_py({part, by_copy, by_move});
}

}  // namespace

TESTKIT_FUNCTION(value_copies, value_copies, METH_VARARGS, "value_copies(a, b) -> (debug texts [a, a after each route], moved-from variant)");
TESTKIT_FUNCTION(own_part, own_part, METH_VARARGS, "own_part(desc) -> debug texts [part, overwritten by copy, by move]");

}  // namespace corehost_testkit
