#include "python/arrow_exchange.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>

#include <new>
#include <string>

#include "python/py_once_cell.h"
#include "python/py_ref.h"

namespace corehost_py {

namespace {

constexpr const char* kStreamCapsule = "arrow_array_stream";

void raise_arrow(const arrow::Status& status) { PyErr_SetString(PyExc_RuntimeError, status.ToString().c_str()); }

// The stream struct inside the capsule that `obj` hands out; the capsule keeps
// ownership until we move the stream out of it.
struct ArrowArrayStream* stream_from(PyObject* obj, PyRef& capsule) {
  capsule = PyRef(PyObject_CallMethod(obj, "__arrow_c_stream__", nullptr));
  if (!capsule) return nullptr;
  auto* stream = static_cast<struct ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), kStreamCapsule));
  return stream;
}

// Capsule destructor: releases a stream nobody consumed.
void release_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<struct ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (stream == nullptr) {
    PyErr_Clear();
    return;
  }
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

// ---- the exporter object ------------------------------------------------

struct StreamExporter {
  PyObject_HEAD
  std::shared_ptr<arrow::ChunkedArray> column;
  std::shared_ptr<arrow::Table> table;
};

PyObject* exporter_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"requested_schema", nullptr};
  PyObject* requested = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(keywords), &requested)) return nullptr;
  // A requested schema is a hint; consumers cast what they need themselves.
  auto* exporter = reinterpret_cast<StreamExporter*>(self);
  auto* stream = new (std::nothrow) ArrowArrayStream{};
  if (stream == nullptr) return PyErr_NoMemory();
  arrow::Status status;
  if (exporter->column) {
    status = arrow::ExportChunkedArray(exporter->column, stream);
  } else {
    auto reader = std::make_shared<arrow::TableBatchReader>(exporter->table);
    status = arrow::ExportRecordBatchReader(reader, stream);
  }
  if (!status.ok()) {
    delete stream;
    raise_arrow(status);
    return nullptr;
  }
  PyObject* capsule = PyCapsule_New(stream, kStreamCapsule, release_stream_capsule);
  if (capsule == nullptr) {
    stream->release(stream);
    delete stream;
  }
  return capsule;
}

void exporter_dealloc(PyObject* self) {
  auto* exporter = reinterpret_cast<StreamExporter*>(self);
  exporter->column.~shared_ptr();
  exporter->table.~shared_ptr();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef exporter_methods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(exporter_stream)),
     METH_VARARGS | METH_KEYWORDS, "Export the data as an Arrow C stream capsule."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot exporter_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(exporter_dealloc)},
    {Py_tp_methods, exporter_methods},
    {0, nullptr},
};

PyType_Spec exporter_spec = {"corehost.ArrowStreamExporter", sizeof(StreamExporter), 0, Py_TPFLAGS_DEFAULT,
                             exporter_slots};

PyOnceCell exporter_cell;

PyObject* new_exporter() {
  PyObject* type = exporter_cell.get_or_init([]() -> PyObject* { return PyType_FromSpec(&exporter_spec); });
  if (type == nullptr) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  PyObject* self = tp->tp_alloc(tp, 0);
  if (self == nullptr) return nullptr;
  auto* exporter = reinterpret_cast<StreamExporter*>(self);
  new (&exporter->column) std::shared_ptr<arrow::ChunkedArray>();
  new (&exporter->table) std::shared_ptr<arrow::Table>();
  return self;
}

}  // namespace

std::shared_ptr<arrow::ChunkedArray> import_column_stream(PyObject* obj) {
  PyRef capsule;
  auto* stream = stream_from(obj, capsule);
  if (stream == nullptr) return nullptr;
  auto result = arrow::ImportChunkedArray(stream);
  if (!result.ok()) {
    raise_arrow(result.status());
    return nullptr;
  }
  return *result;
}

std::shared_ptr<arrow::Table> import_table_stream(PyObject* obj) {
  PyRef capsule;
  auto* stream = stream_from(obj, capsule);
  if (stream == nullptr) return nullptr;
  auto reader = arrow::ImportRecordBatchReader(stream);
  if (!reader.ok()) {
    raise_arrow(reader.status());
    return nullptr;
  }
  auto table = (*reader)->ToTable();
  if (!table.ok()) {
    raise_arrow(table.status());
    return nullptr;
  }
  return *table;
}

PyObject* export_column_stream(std::shared_ptr<arrow::ChunkedArray> column) {
  PyObject* self = new_exporter();
  if (self != nullptr) reinterpret_cast<StreamExporter*>(self)->column = std::move(column);
  return self;
}

PyObject* export_table_stream(std::shared_ptr<arrow::Table> table) {
  PyObject* self = new_exporter();
  if (self != nullptr) reinterpret_cast<StreamExporter*>(self)->table = std::move(table);
  return self;
}

}  // namespace corehost_py
