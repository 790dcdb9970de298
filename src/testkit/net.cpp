// Network helpers whose results are awkward to reach through a socket.
#include <arrow/api.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/host_core.h"
#include "net/handles/handle.h"
#include "net/listener/colour_codes.h"
#include "net/listener/connection_close.h"
#include "net/listener/handshake_reader.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace {

using brumo::OmbraObj;
using corehost_testkit::value_from_desc;
using corehost_testkit::value_to_desc;

// Lets Python reach parts of the network code without opening a socket: handles that write to
// memory, synchronous calls, the handle listing, and the retry, colour and handshake helpers. The
// functions that need an engine take it as a capsule, which engine_of unpacks; for a wrong capsule
// it returns null with a Python exception set. net_memory_handle gives the engine a MemoryStream
// and records its byte buffer in g_memory under the engine and handle number, and net_memory_bytes
// later finds the buffer by that same pair.
std::shared_ptr<brumo::HostCore>* engine_of(PyObject* capsule) {
  return static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, "corehost_testkit.HostCore"));
}

// A handle stream in memory that can be told to fail once it holds a
// given number of bytes, as a full disk would.
class MemoryStream final : public brumo::IpcStream {
 public:
  MemoryStream(std::shared_ptr<std::vector<uint8_t>> bytes, size_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  brumo::Status write_all(std::span<const uint8_t> b) override {
    // The limit is tested before anything is stored, so a refused write leaves no partial bytes.
    // With fail_at 10 and 8 bytes held, a write of 3 is refused because 11 exceeds 10, while a
    // write of 2 fills the stream exactly and succeeds.
    if (bytes_->size() + b.size() > fail_at_) return brumo::BrumoErr::Err("No space left on device (os error 28)");
    bytes_->insert(bytes_->end(), b.begin(), b.end());
    return {};
  }
  // The stream can only be written; each read fails, whatever has been stored.
  brumo::Status read_exact(std::span<uint8_t>) override { return brumo::BrumoErr::Err("failed to fill whole buffer"); }
  brumo::Status write_fmt(std::string_view text) override {
    // Goes through write_all so that formatted text counts towards the same limit.
    return write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  brumo::Status flush() override { return {}; }

 private:
  // Shared with g_memory, so the bytes can still be read after the stream has moved into the
  // engine, and even once it is destroyed.
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  size_t fail_at_;
};

std::mutex g_memory_lock;
// The engine's address is part of the key so that equal handle numbers from two engines stay
// apart.
std::map<std::pair<const brumo::HostCore*, int64_t>, std::shared_ptr<std::vector<uint8_t>>> g_memory;

// net_memory_handle(engine, kind, fail_at=-1) -> number of a handle of kind
// "New", "File" or "Sequence" whose bytes stay in memory.
PyObject* net_memory_handle(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char* kind;
  long long fail_at = -1;
  if (!PyArg_ParseTuple(args, "Os|L", &capsule, &kind, &fail_at)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  // Any name other than "File" and "Sequence" ends up as New, a misspelt one included; no error is
  // raised.
  brumo::ConnType type = std::strcmp(kind, "File") == 0       ? brumo::ConnType::File
                         : std::strcmp(kind, "Sequence") == 0 ? brumo::ConnType::Sequence
                                                              : brumo::ConnType::New;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // A negative fail_at becomes SIZE_MAX, in practice no limit. Zero makes the first write that
  // isn't empty fail.
  auto stream = std::make_unique<MemoryStream>(bytes, fail_at < 0 ? SIZE_MAX : static_cast<size_t>(fail_at));
  auto num = (*engine)->set_handle(std::move(stream), "file://memory", "file://memory", false, brumo::IpcType::Brumo,
                                   type, 0);
  const int64_t n = num->get<brumo::Kind::I64>();
  std::lock_guard guard(g_memory_lock);
  // The number is known only once the engine has stored the handle, so the buffer is recorded
  // last. If the pair is already present, the new buffer replaces the old one.
  g_memory[{engine->get(), n}] = bytes;
  return PyLong_FromLongLong(n);
}

// net_memory_bytes(engine, num) -> the bytes written to a memory handle.
PyObject* net_memory_bytes(PyObject*, PyObject* args) {
  PyObject* capsule;
  long long num;
  if (!PyArg_ParseTuple(args, "OL", &capsule, &num)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  std::lock_guard guard(g_memory_lock);
  auto it = g_memory.find({engine->get(), num});
  // None means that no memory handle was recorded under this number; a handle without any writes
  // gives empty bytes instead.
  if (it == g_memory.end()) Py_RETURN_NONE;
  // Python receives a copy, so writes made later don't show up in it.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(it->second->data()),
                                   static_cast<Py_ssize_t>(it->second->size()));
}

// net_sync_call(engine, num, desc) -> value desc, or ("err", kind, text).
PyObject* net_sync_call(PyObject*, PyObject* args) {
  PyObject *capsule, *desc;
  long long num;
  if (!PyArg_ParseTuple(args, "OLO", &capsule, &num, &desc)) return nullptr;
  auto* engine = engine_of(capsule);
  auto value = value_from_desc(desc);
  if (engine == nullptr || !value) return nullptr;
  auto result = (*engine)->sync_call(num, *value);
  if (result.ok()) return value_to_desc(*result);
  // Kept in a local so that the pointer passed to Py_BuildValue stays valid during the call. The
  // length goes with it, so a NUL byte doesn't cut the message.
  const std::string message = result.error().message();
  return Py_BuildValue("(ss#)", brumo::err_kind_name(result.error().kind()), message.data(),
                       static_cast<Py_ssize_t>(message.size()));
}

// net_handle_kinds(engine) -> the conn_type column of the handle listing.
PyObject* net_handle_kinds(PyObject*, PyObject* capsule) {
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  auto listing = (*engine)->list_handle();
  if (!listing.ok()) return nullptr;
  auto column = listing->get<brumo::Kind::DataFrame>().table()->GetColumnByName("conn_type");
  PyObject* out = PyList_New(0);
  for (const auto& chunk : column->chunks()) {
    // The cast isn't checked: the conn_type column has to be a plain Arrow string column with
    // 32-bit offsets.
    auto strings = std::static_pointer_cast<arrow::StringArray>(chunk);
    for (int64_t i = 0; i < strings->length(); ++i) {
      auto v = strings->GetView(i);
      PyObject* item = PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
      PyList_Append(out, item);
      Py_DECREF(item);
    }
  }
  return out;
}

// net_retry_pause(retry) -> seconds before that retry of an on-disconnect
// callback.
PyObject* net_retry_pause(PyObject*, PyObject* arg) {
  long long retry = PyLong_AsLongLong(arg);
  // -1 is both a possible argument and the error mark of PyLong_AsLongLong, so only a pending
  // exception tells the two apart.
  if (retry == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLongLong(brumo::callback_retry_pause(retry));
}

// net_strip_colours(text) -> the text without terminal colour sequences.
PyObject* net_strip_colours(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
  if (text == nullptr) return nullptr;
  std::string out = brumo::strip_colour_codes(std::string_view(text, static_cast<size_t>(size)));
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// net_handshake_timeout(ms) -> the previous timeout in ms: how long new
// connections may take over their handshake.
PyObject* net_handshake_timeout(PyObject*, PyObject* arg) {
  long long ms = PyLong_AsLongLong(arg);
  if (ms == -1 && PyErr_Occurred()) return nullptr;
  // Read before the new value is set, so a test can pass the returned number back in to restore
  // the earlier timeout. No engine is involved in either call.
  const auto previous = brumo::handshake_timeout();
  brumo::set_handshake_timeout(std::chrono::milliseconds(ms));
  return PyLong_FromLongLong(previous.count());
}

}  // namespace

TESTKIT_FUNCTION(net_memory_handle, net_memory_handle, METH_VARARGS, "net_memory_handle(engine, kind, fail_at=-1) -> num");
TESTKIT_FUNCTION(net_memory_bytes, net_memory_bytes, METH_VARARGS, "net_memory_bytes(engine, num) -> bytes");
TESTKIT_FUNCTION(net_sync_call, net_sync_call, METH_VARARGS, "net_sync_call(engine, num, desc) -> desc | (kind, text)");
// METH_O passes the single argument itself, not a tuple, which is why these functions use their
// second parameter without PyArg_ParseTuple.
TESTKIT_FUNCTION(net_handle_kinds, net_handle_kinds, METH_O, "net_handle_kinds(engine) -> [conn_type]");
TESTKIT_FUNCTION(net_retry_pause, net_retry_pause, METH_O, "net_retry_pause(retry) -> seconds");
TESTKIT_FUNCTION(net_strip_colours, net_strip_colours, METH_O, "net_strip_colours(text) -> text");
TESTKIT_FUNCTION(net_handshake_timeout, net_handshake_timeout, METH_O, "net_handshake_timeout(ms) -> previous ms");
