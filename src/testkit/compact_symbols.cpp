// Dictionary compaction seen from Python: a column in, the compacted column
// out with what became of each chunk.
#include <arrow/api.h>

#include "frame/symbols/compact_symbols.h"
#include "python/arrow_exchange.h"
#include "python/value_conversion.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

// Length of the dictionary of a chunk or of the first dictionary below it;
// -1 when it has none.
int64_t dictionary_length(const arrow::ArrayData& data) {
  if (data.dictionary) return data.dictionary->length;
  for (const auto& child : data.child_data) {
    const int64_t found = dictionary_length(*child);
    if (found >= 0) return found;
  }
  return -1;
}

// compact_dictionaries(obj) -> (exporter, [(dictionary length, kept as it was)] per chunk)
PyObject* compact_dictionaries(PyObject*, PyObject* obj) {
  auto column = corehost_py::import_column_stream(obj);
  if (!column) return nullptr;
  auto compacted = brumo::frame::compact_dictionaries(column);
  if (!compacted.ok()) return corehost_py::to_py_err(compacted.error()).raise();
  PyObject* chunks = PyList_New(0);
  if (chunks == nullptr) return nullptr;
  for (int k = 0; k < (*compacted)->num_chunks(); ++k) {
    const auto& chunk = (*compacted)->chunk(k);
    PyObject* item = Py_BuildValue("(LO)", static_cast<long long>(dictionary_length(*chunk->data())),
                                   chunk == column->chunk(k) ? Py_True : Py_False);
    if (item == nullptr || PyList_Append(chunks, item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(chunks);
      return nullptr;
    }
    Py_DECREF(item);
  }
  PyObject* exporter = corehost_py::export_column_stream(*compacted);
  if (exporter == nullptr) {
    Py_DECREF(chunks);
    return nullptr;
  }
  return Py_BuildValue("(NN)", exporter, chunks);
}

}  // namespace

TESTKIT_FUNCTION(compact_dictionaries, compact_dictionaries, METH_O,
                 "compact_dictionaries(obj) -> (exporter, [(dictionary length, unchanged)] per chunk)");

}  // namespace corehost_testkit
