#include "python/arrow_exchange.h"

#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "python/py_once_cell.h"
#include "python/py_ref.h"
#include "python/value_conversion.h"

namespace corehost_py {

namespace {

constexpr const char* kStreamCapsule = "arrow_array_stream";

void raise_arrow(const arrow::Status& status) {
  PendingError{ExcKind::BrumoError, status.message()}.raise();
}

// ---- format strings of the Python dataframe package -----------------------
//
// polars hands some types over under format strings of its own ("_pl..."):
// 128-bit integers as "_pli128", which are the engine's i128 (a decimal of
// 38 digits and scale 0), and Object columns as 8-byte fixed-size binaries
// holding raw pointers (polars has no fixed-size binary type of its own).
// An adapter between the producer's stream and Arrow's importer reads the
// schema first, renames what the engine can read and refuses the rest by
// name; going out, the engine's i128 is named as polars names it, so it
// comes back as Int128. Format strings are owned by the producer's private
// data, which its release frees, so pointing a field at a constant is safe.

constexpr const char* kI128Engine = "d:38,0";
constexpr const char* kI128Polars = "_pli128";

enum class SchemaDirection { In, Out };

struct AdapterState {
  ArrowArrayStream inner{};
  SchemaDirection direction = SchemaDirection::In;
  std::string refusal;  // a type the engine cannot read, with its column
  std::string last_error;
};

struct AdapterHandle {
  std::shared_ptr<AdapterState> state;
};

// The engine's name of a polars-only type the engine has no element type for.
std::string refused_type_name(std::string_view format) {
  if (format == "w:8") return "Object";
  if (format == "_plu128") return "UInt128";
  if (format.substr(0, 3) == "_pl") return std::string(format.substr(3));
  return std::string(format);
}

void adapt_schema(ArrowSchema* schema, AdapterState& state) {
  if (schema == nullptr || schema->format == nullptr || schema->release == nullptr) return;
  const std::string_view format = schema->format;
  if (state.direction == SchemaDirection::Out) {
    if (format == kI128Engine) schema->format = kI128Polars;
  } else if (format == kI128Polars) {
    schema->format = kI128Engine;
  } else if ((format == "w:8" || format.substr(0, 3) == "_pl") && state.refusal.empty()) {
    const std::string name = schema->name ? schema->name : "";
    state.refusal = "Not supported series type " + refused_type_name(format) +
                    (name.empty() ? std::string(".") : " of '" + name + "'.");
  }
  for (int64_t i = 0; i < schema->n_children; ++i) adapt_schema(schema->children[i], state);
  adapt_schema(schema->dictionary, state);
}

AdapterState& adapter_state(ArrowArrayStream* self) {
  return *static_cast<AdapterHandle*>(self->private_data)->state;
}

int adapter_get_schema(ArrowArrayStream* self, ArrowSchema* out) {
  AdapterState& state = adapter_state(self);
  const int rc = state.inner.get_schema(&state.inner, out);
  if (rc != 0) return rc;
  adapt_schema(out, state);
  if (!state.refusal.empty()) {
    if (out->release != nullptr) out->release(out);
    state.last_error = state.refusal;
    return EINVAL;
  }
  return 0;
}

int adapter_get_next(ArrowArrayStream* self, ArrowArray* out) {
  AdapterState& state = adapter_state(self);
  return state.inner.get_next(&state.inner, out);
}

const char* adapter_get_last_error(ArrowArrayStream* self) {
  AdapterState& state = adapter_state(self);
  if (!state.last_error.empty()) return state.last_error.c_str();
  return state.inner.get_last_error(&state.inner);
}

void adapter_release(ArrowArrayStream* self) {
  auto* handle = static_cast<AdapterHandle*>(self->private_data);
  if (handle->state->inner.release != nullptr) handle->state->inner.release(&handle->state->inner);
  delete handle;
  self->release = nullptr;
}

// Moves `source` into a new adapter stream written to `out`; the state stays
// readable through the returned pointer after the stream is released.
std::shared_ptr<AdapterState> adapt_stream(ArrowArrayStream* source, SchemaDirection direction,
                                           ArrowArrayStream* out) {
  auto state = std::make_shared<AdapterState>();
  state->inner = *source;
  state->direction = direction;
  source->release = nullptr;
  out->get_schema = adapter_get_schema;
  out->get_next = adapter_get_next;
  out->get_last_error = adapter_get_last_error;
  out->release = adapter_release;
  out->private_data = new AdapterHandle{state};
  return state;
}

// An import that failed: a refused type as a type mismatch, anything else
// as the engine's error.
void raise_import(const arrow::Status& status, const AdapterState& state) {
  if (!state.refusal.empty()) {
    PendingError{ExcKind::TypeMismatchError, state.refusal}.raise();
    return;
  }
  raise_arrow(status);
}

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
  bool polars_names;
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
  ArrowArrayStream exported{};
  if (exporter->column) {
    status = arrow::ExportChunkedArray(exporter->column, &exported);
  } else {
    auto reader = std::make_shared<arrow::TableBatchReader>(exporter->table);
    status = arrow::ExportRecordBatchReader(reader, &exported);
  }
  if (!status.ok()) {
    delete stream;
    raise_arrow(status);
    return nullptr;
  }
  if (exporter->polars_names) {
    adapt_stream(&exported, SchemaDirection::Out, stream);
  } else {
    *stream = exported;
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
  exporter->polars_names = false;
  return self;
}

}  // namespace

std::shared_ptr<arrow::ChunkedArray> import_column_stream(PyObject* obj) {
  PyRef capsule;
  auto* stream = stream_from(obj, capsule);
  if (stream == nullptr) return nullptr;
  ArrowArrayStream adapted{};
  auto state = adapt_stream(stream, SchemaDirection::In, &adapted);
  auto result = arrow::ImportChunkedArray(&adapted);
  if (adapted.release != nullptr) adapted.release(&adapted);
  if (!result.ok()) {
    raise_import(result.status(), *state);
    return nullptr;
  }
  return *result;
}

std::shared_ptr<arrow::Table> import_table_stream(PyObject* obj) {
  PyRef capsule;
  auto* stream = stream_from(obj, capsule);
  if (stream == nullptr) return nullptr;
  ArrowArrayStream adapted{};
  auto state = adapt_stream(stream, SchemaDirection::In, &adapted);
  auto reader = arrow::ImportRecordBatchReader(&adapted);
  if (adapted.release != nullptr) adapted.release(&adapted);
  if (!reader.ok()) {
    raise_import(reader.status(), *state);
    return nullptr;
  }
  auto table = (*reader)->ToTable();
  if (!table.ok()) {
    raise_import(table.status(), *state);
    return nullptr;
  }
  return *table;
}

PyObject* export_column_stream(std::shared_ptr<arrow::ChunkedArray> column, bool polars_names) {
  PyObject* self = new_exporter();
  if (self == nullptr) return nullptr;
  auto* exporter = reinterpret_cast<StreamExporter*>(self);
  exporter->column = std::move(column);
  exporter->polars_names = polars_names;
  return self;
}

PyObject* export_table_stream(std::shared_ptr<arrow::Table> table, bool polars_names) {
  PyObject* self = new_exporter();
  if (self == nullptr) return nullptr;
  auto* exporter = reinterpret_cast<StreamExporter*>(self);
  exporter->table = std::move(table);
  exporter->polars_names = polars_names;
  return self;
}

}  // namespace corehost_py
