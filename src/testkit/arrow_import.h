// Tables handed in from Python through the Arrow C stream interface
// (polars and pyarrow objects both offer __arrow_c_stream__).
#pragma once

#include "testkit/testkit.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>

#include <memory>

namespace corehost_testkit {

// Sets a Python error and returns null when the object offers no stream.
inline std::shared_ptr<arrow::Table> import_table(PyObject* object) {
  PyObject* capsule = PyObject_CallMethod(object, "__arrow_c_stream__", nullptr);
  if (capsule == nullptr) return nullptr;
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  auto reader = arrow::ImportRecordBatchReader(stream);
  Py_DECREF(capsule);
  if (!reader.ok()) {
    PyErr_SetString(PyExc_ValueError, reader.status().ToString().c_str());
    return nullptr;
  }
  auto table = (*reader)->ToTable();
  if (!table.ok()) {
    PyErr_SetString(PyExc_ValueError, table.status().ToString().c_str());
    return nullptr;
  }
  return *table;
}

}  // namespace corehost_testkit
