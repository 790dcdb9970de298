// Round trips of polars objects through the binding's Arrow stream exchange.
#include "frame/column/outbound_columns.h"
#include "python/arrow_exchange.h"
#include "python/value_conversion.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

// column_roundtrip(obj) -> (exporter, chunk count, type text)
PyObject* column_roundtrip(PyObject*, PyObject* obj) {
  auto column = corehost_py::import_column_stream(obj);
  if (!column) return nullptr;
  const int chunks = column->num_chunks();
  const std::string type = column->type()->ToString();
  PyObject* exporter = corehost_py::export_column_stream(column);
  if (exporter == nullptr) return nullptr;
  return Py_BuildValue("(Nis)", exporter, chunks, type.c_str());
}

// table_roundtrip(obj) -> (exporter, schema text)
PyObject* table_roundtrip(PyObject*, PyObject* obj) {
  auto table = corehost_py::import_table_stream(obj);
  if (!table) return nullptr;
  const std::string schema = table->schema()->ToString();
  PyObject* exporter = corehost_py::export_table_stream(table);
  if (exporter == nullptr) return nullptr;
  return Py_BuildValue("(Ns)", exporter, schema.c_str());
}

// handed_out(obj) -> (exporter, schema text): a table read from any Arrow
// stream and made ready for polars as the engine's results are.
PyObject* handed_out(PyObject*, PyObject* obj) {
  auto table = corehost_py::import_table_stream(obj);
  if (!table) return nullptr;
  auto ready = brumo::frame::table_for_export(table);
  if (!ready.ok()) return corehost_py::to_py_err(ready.error()).raise();
  const std::string schema = (*ready)->schema()->ToString();
  PyObject* exporter = corehost_py::export_table_stream(*ready, true);
  if (exporter == nullptr) return nullptr;
  return Py_BuildValue("(Ns)", exporter, schema.c_str());
}

}  // namespace

TESTKIT_FUNCTION(handed_out, handed_out, METH_O, "handed_out(obj) -> (exporter, schema)");
TESTKIT_FUNCTION(column_roundtrip, column_roundtrip, METH_O, "column_roundtrip(obj) -> (exporter, chunks, type)");
TESTKIT_FUNCTION(table_roundtrip, table_roundtrip, METH_O, "table_roundtrip(obj) -> (exporter, schema)");

}  // namespace corehost_testkit
