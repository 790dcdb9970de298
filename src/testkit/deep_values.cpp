// Values nested far deeper than any walk may recurse: copying, comparing,
// printing, measuring, encoding and freeing them must neither crash nor
// hang.
#include <string>
#include <utility>

#include "testkit/testkit.h"
#include "value/ombra_obj.h"
#include "value/q_size.h"
#include "wire/serde9.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

// `depth` levels of [inner, i], with dictionaries {"k": inner} at every
// `dict_every`-th level (0: lists only); the innermost atom is `leaf`.
OmbraObj nested(long depth, long dict_every, long leaf) {
  OmbraObj v = OmbraObj::i64(leaf);
  for (long i = 0; i < depth; ++i) {
    if (dict_every > 0 && i % dict_every == 0) {
      brumo::Dict d;
      d.insert("k", std::move(v));
      v = OmbraObj::dict(std::move(d));
    } else {
      brumo::MixedList items;
      items.push_back(std::move(v));
      items.push_back(OmbraObj::i64(i));
      v = OmbraObj::list(std::move(items));
    }
  }
  return v;
}

std::string error_text(const brumo::BrumoErr& err) { return err.message(); }

// deep_value_walks(depth, dict_every) -> dict of what each walk gave.
PyObject* deep_value_walks(PyObject*, PyObject* args) {
  long depth = 0;
  long dict_every = 0;
  if (!PyArg_ParseTuple(args, "ll", &depth, &dict_every)) return nullptr;
  bool equal_to_copy = false;
  bool equal_to_other = true;
  size_t debug_size = 0;
  std::string q_error;
  std::string record_error;
  {
    const OmbraObj value = nested(depth, dict_every, 7);
    const OmbraObj other = nested(depth, dict_every, 8);
    OmbraObj copy(value);
    equal_to_copy = copy.eq(value);
    equal_to_other = value.eq(other);
    OmbraObj assigned;
    assigned = copy;
    equal_to_copy = equal_to_copy && assigned.eq(value);
    debug_size = value.fmt_debug().size();
    auto size = brumo::q_size(value);
    if (!size.ok()) q_error = error_text(size.error());
    auto records = brumo::wire::serde9::serialize(value, false);
    if (!records.ok()) record_error = error_text(records.error());
  }
  return Py_BuildValue("{s:O,s:O,s:n,s:s,s:s}", "equal_to_copy", equal_to_copy ? Py_True : Py_False, "equal_to_other",
                       equal_to_other ? Py_True : Py_False, "debug_size", static_cast<Py_ssize_t>(debug_size),
                       "q_error", q_error.c_str(), "record_error", record_error.c_str());
}

}  // namespace

TESTKIT_FUNCTION(deep_value_walks, deep_value_walks, METH_VARARGS,
                 "deep_value_walks(depth, dict_every) -> {equal_to_copy, equal_to_other, debug_size, q_error, "
                 "record_error}");

}  // namespace corehost_testkit
