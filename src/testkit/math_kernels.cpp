// The element kernels on plain data:
//   item_map_probe(values, fail_at) -> (results or error text, visited)
//     a per-item function that doubles ints and fails on the item equal to
//     fail_at; `visited` counts the calls made.
//   chunk_map_probe(kind, chunks, offset) -> chunks of the result
//     int64 chunks (None for null, the stored value beneath a null is 0),
//     each sliced from `offset`, through "square" (chunk map), "is_zero"
//     (bit chunk map) or "half_even" (option chunk map: half of an even
//     value, null for an odd one).
#include <arrow/api.h>

#include <optional>

#include "builtins/collections/item_maps.h"
#include "frame/column/chunk_maps.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

using brumo::OmbraObj;

PyObject* item_map_probe(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  long long fail_at = 0;
  if (!PyArg_ParseTuple(args, "O!L", &PyList_Type, &list, &fail_at)) return nullptr;
  brumo::MixedList items;
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i)
    items.push_back(OmbraObj::i64(PyLong_AsLongLong(PyList_GetItem(list, i))));
  if (PyErr_Occurred()) return nullptr;
  long visited = 0;
  auto out = brumo::kernels::map_items(items, [&](const OmbraObj& item) -> brumo::Result<OmbraObj> {
    ++visited;
    int64_t v = item.get<brumo::Kind::I64>();
    if (v == fail_at) return brumo::BrumoErr::Err("failed at " + std::to_string(v));
    return OmbraObj::i64(v * 2);
  });
  if (!out.ok()) return Py_BuildValue("(sl)", out.error().message().c_str(), visited);
  PyObject* results = PyList_New(0);
  for (const auto& r : *out) {
    PyObject* n = PyLong_FromLongLong(r.get<brumo::Kind::I64>());
    PyList_Append(results, n);
    Py_DECREF(n);
  }
  return Py_BuildValue("(Nl)", results, visited);
}

PyObject* cells(const arrow::Array& chunk) {
  PyObject* out = PyList_New(0);
  for (int64_t i = 0; i < chunk.length(); ++i) {
    PyObject* cell = Py_None;
    Py_INCREF(cell);
    if (chunk.IsValid(i)) {
      Py_DECREF(cell);
      if (chunk.type_id() == arrow::Type::BOOL)
        cell = PyBool_FromLong(static_cast<const arrow::BooleanArray&>(chunk).Value(i));
      else
        cell = PyLong_FromLongLong(static_cast<const arrow::Int64Array&>(chunk).Value(i));
    }
    PyList_Append(out, cell);
    Py_DECREF(cell);
  }
  return out;
}

PyObject* chunk_map_probe(PyObject*, PyObject* args) {
  const char* kind = nullptr;
  PyObject* chunk_lists = nullptr;
  long long offset = 0;
  if (!PyArg_ParseTuple(args, "sO!L", &kind, &PyList_Type, &chunk_lists, &offset)) return nullptr;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (Py_ssize_t c = 0; c < PyList_Size(chunk_lists); ++c) {
    PyObject* cells_in = PyList_GetItem(chunk_lists, c);
    arrow::Int64Builder builder;
    std::vector<int64_t> values;
    std::vector<bool> valid;
    for (Py_ssize_t i = 0; i < PyList_Size(cells_in); ++i) {
      PyObject* cell = PyList_GetItem(cells_in, i);
      // A null slot stores 0 beneath it, so a map that ignored the
      // validity would show a value there.
      values.push_back(cell == Py_None ? 0 : PyLong_AsLongLong(cell));
      valid.push_back(cell != Py_None);
    }
    (void)builder.AppendValues(values, valid);
    std::shared_ptr<arrow::Array> array;
    (void)builder.Finish(&array);
    chunks.push_back(array->Slice(std::min<int64_t>(offset, array->length())));
  }
  if (PyErr_Occurred()) return nullptr;
  brumo::frame::Series input("x", std::make_shared<arrow::ChunkedArray>(chunks, arrow::int64()));
  std::string k = kind;
  brumo::Result<brumo::frame::Series> out = brumo::BrumoErr::Err("unknown kind");
  if (k == "square")
    out = brumo::frame::chunk_map<arrow::Int64Type, arrow::Int64Type>(input, arrow::int64(),
                                                                      [](int64_t v) { return v * v; });
  else if (k == "is_zero")
    out = brumo::frame::bit_chunk_map<arrow::Int64Type>(input, [](int64_t v) { return v == 0; });
  else if (k == "half_even")
    out = brumo::frame::option_chunk_map<arrow::Int64Type, arrow::Int64Type>(
        input, arrow::int64(), [](int64_t v) { return v % 2 == 0 ? std::optional<int64_t>(v / 2) : std::nullopt; });
  if (!out.ok()) {
    PyErr_SetString(PyExc_ValueError, out.error().message().c_str());
    return nullptr;
  }
  PyObject* result = PyList_New(0);
  for (const auto& chunk : out->data()->chunks()) {
    PyObject* part = cells(*chunk);
    PyList_Append(result, part);
    Py_DECREF(part);
  }
  return Py_BuildValue("(Ns)", result, out->name().c_str());
}

}  // namespace

TESTKIT_FUNCTION(item_map_probe, item_map_probe, METH_VARARGS, "item_map_probe(values, fail_at)");
TESTKIT_FUNCTION(chunk_map_probe, chunk_map_probe, METH_VARARGS, "chunk_map_probe(kind, chunks, offset)");

}  // namespace corehost_testkit
