// Hooks, imports, log records and table growth for the tests. Engines are
// the capsules of engine_new; values come back as their display text, errors
// as ("err", kind, message).
#include <arrow/api.h>

#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/usable_cpus.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "eval/worker_pool.h"
#include "frame/column/table_append.h"
#include "python/py_host_core.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"

namespace corehost_testkit {
namespace {

using brumo::HookKind;
using brumo::OmbraObj;
using brumo::Result;

std::shared_ptr<brumo::HostCore>* engine_of(PyObject* capsule) {
  return static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, "corehost_testkit.HostCore"));
}

PyObject* text(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* shown(const Result<OmbraObj>& r) {
  if (r.ok()) return text(r->fmt());
  return Py_BuildValue("(sNN)", "err", text(brumo::err_kind_name(r.error().kind())), text(r.error().message()));
}

// ---- log records ----

// Never freed: engine threads may still log while the process exits.
std::mutex& g_log_lock = *new std::mutex;
std::vector<std::tuple<std::string, std::string, std::string>>& g_logs =
    *new std::vector<std::tuple<std::string, std::string, std::string>>;

void capture(brumo::LogLevel level, std::string_view target, std::string_view message) {
  static const char* names[] = {"error", "warn", "info", "debug"};
  std::lock_guard guard(g_log_lock);
  g_logs.emplace_back(names[static_cast<int>(level)], std::string(target), std::string(message));
}

// sidefx_logs() -> [(level, target, text)] recorded since the last call;
// the first call installs the recording sink, which takes every level (the
// sink it replaces may have narrowed the facade's maximum level).
PyObject* sidefx_logs(PyObject*, PyObject*) {
  if (brumo::set_log_sink(capture) != capture) brumo::set_log_max_level(brumo::LogLevel::Debug);
  std::lock_guard guard(g_log_lock);
  PyObject* out = PyList_New(0);
  for (const auto& [level, target, message] : g_logs) {
    PyObject* row = Py_BuildValue("(NNN)", text(level), text(target), text(message));
    PyList_Append(out, row);
    Py_DECREF(row);
  }
  g_logs.clear();
  return out;
}

// sidefx_set_log_level(name or None): the facade's maximum level, one of
// error, warn, info, debug; None switches logging off.
PyObject* sidefx_set_log_level(PyObject*, PyObject* arg) {
  if (arg == Py_None) {
    brumo::set_log_max_level(std::nullopt);
    Py_RETURN_NONE;
  }
  const char* name = PyUnicode_AsUTF8(arg);
  if (name == nullptr) return nullptr;
  static const char* names[] = {"error", "warn", "info", "debug"};
  for (int i = 0; i < 4; ++i)
    if (std::string_view(name) == names[i]) {
      brumo::set_log_max_level(static_cast<brumo::LogLevel>(i));
      Py_RETURN_NONE;
    }
  PyErr_SetString(PyExc_ValueError, "unknown log level");
  return nullptr;
}

// sidefx_log_level() -> the facade's maximum level by name, or None when off.
PyObject* sidefx_log_level(PyObject*, PyObject*) {
  static const char* names[] = {"error", "warn", "info", "debug"};
  const auto level = brumo::log_max_level();
  if (!level) Py_RETURN_NONE;
  return text(names[static_cast<int>(*level)]);
}

// ---- hooks ----

bool hook_kind(const char* name, HookKind& out) {
  const std::string n = name;
  if (n == "pre") out = HookKind::PreEval;
  else if (n == "post") out = HookKind::PostEval;
  else if (n == "open") out = HookKind::ConnOpen;
  else if (n == "close") out = HookKind::ConnClose;
  else if (n == "bad") out = HookKind::BadMsg;
  else return PyErr_SetString(PyExc_ValueError, "unknown hook kind"), false;
  return true;
}

// sidefx_set_hook(engine, kind, name): kind one of pre, post, open, close, bad.
PyObject* sidefx_set_hook(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char *kind, *name;
  if (!PyArg_ParseTuple(args, "Oss", &capsule, &kind, &name)) return nullptr;
  auto* engine = engine_of(capsule);
  HookKind k;
  if (engine == nullptr || !hook_kind(kind, k)) return nullptr;
  (*engine)->set_hook(k, name);
  Py_RETURN_NONE;
}

// sidefx_eval_with_hooks(engine, user, h, request): the request is source
// text (a str), or a value as every kit function takes one (a list of strs
// is a list of symbols).
PyObject* sidefx_eval_with_hooks(PyObject*, PyObject* args) {
  PyObject *capsule, *request;
  const char* user;
  long long h;
  if (!PyArg_ParseTuple(args, "OsLO", &capsule, &user, &h, &request)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  OmbraObj value;
  if (PyUnicode_Check(request)) {
    value = OmbraObj::string(PyUnicode_AsUTF8(request));
  } else {
    auto read = value_from_desc(request);
    if (!read) return nullptr;
    value = std::move(*read);
  }
  brumo::Stack stack(std::nullopt, 0, h, user);
  Result<OmbraObj> r = OmbraObj::null();
  Py_BEGIN_ALLOW_THREADS
  r = (*engine)->eval_with_hooks(stack, value, "");
  Py_END_ALLOW_THREADS
  return shown(r);
}

// sidefx_run_conn_hook(engine, kind, user, h): kind "open" or "close".
PyObject* sidefx_run_conn_hook(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char *kind, *user;
  long long h;
  if (!PyArg_ParseTuple(args, "OssL", &capsule, &kind, &user, &h)) return nullptr;
  auto* engine = engine_of(capsule);
  HookKind k;
  if (engine == nullptr || !hook_kind(kind, k)) return nullptr;
  (*engine)->run_conn_hook(k, user, h);
  Py_RETURN_NONE;
}

// sidefx_run_bad_msg_hook(engine, id, error, bytes or None) -> bool.
PyObject* sidefx_run_bad_msg_hook(PyObject*, PyObject* args) {
  PyObject *capsule, *raw;
  long long id;
  const char* error;
  if (!PyArg_ParseTuple(args, "OLsO", &capsule, &id, &error, &raw)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  std::vector<uint8_t> bytes;
  if (raw != Py_None) {
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(raw, &data, &size) < 0) return nullptr;
    bytes.assign(data, data + size);
  }
  return PyBool_FromLong((*engine)->run_bad_msg_hook(id, error, raw == Py_None ? nullptr : &bytes));
}

// ---- imports ----

// sidefx_import(engine, relative, path) -> display text or error.
PyObject* sidefx_import(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char *relative, *path;
  if (!PyArg_ParseTuple(args, "Oss", &capsule, &relative, &path)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  Result<OmbraObj> r = OmbraObj::null();
  Py_BEGIN_ALLOW_THREADS
  r = (*engine)->import_source_path(relative, path);
  Py_END_ALLOW_THREADS
  return shown(r);
}

// ---- table growth ----

// sidefx_upsert_batches(first_rows, batches, rows) -> (height, most chunks
// of a column, whether the first table's buffers are still shared): a table
// of `first_rows` rows, then `batches` appends of `rows` rows each.
PyObject* sidefx_upsert_batches(PyObject*, PyObject* args) {
  Py_ssize_t first_rows, batches, rows;
  if (!PyArg_ParseTuple(args, "nnn", &first_rows, &batches, &rows)) return nullptr;
  const auto batch = [](int64_t base, Py_ssize_t rows) {
    arrow::Int64Builder b;
    for (Py_ssize_t i = 0; i < rows; ++i) (void)b.Append(base + i);
    std::shared_ptr<arrow::Array> a;
    (void)b.Finish(&a);
    return brumo::frame::DataFrame(arrow::Table::Make(arrow::schema({arrow::field("v", arrow::int64())}), {a}));
  };
  auto engine = std::make_shared<brumo::HostCore>();
  const auto first = batch(0, first_rows);
  (void)engine->upsert("t", OmbraObj::data_frame(first));
  for (Py_ssize_t k = 1; k <= batches; ++k) {
    auto r = engine->upsert("t", OmbraObj::data_frame(batch(k * rows, rows)));
    if (!r.ok()) return shown(r);
  }
  auto stored = engine->get_var("t");
  const auto& table = stored->get<brumo::Kind::DataFrame>().table();
  int most = 0;
  for (const auto& column : table->columns()) most = std::max(most, column->num_chunks());
  const bool shared = table->column(0)->chunk(0)->data()->buffers[1] ==
                      first.table()->column(0)->chunk(0)->data()->buffers[1];
  return Py_BuildValue("(LiN)", static_cast<long long>(table->num_rows()), most, PyBool_FromLong(shared));
}

PyObject* sidefx_pool_size(PyObject*, PyObject*) { return PyLong_FromSize_t(brumo::worker_pool_size()); }

// The network threads of a corehost.HostCore's engine still running.
PyObject* sidefx_net_threads(PyObject*, PyObject* core) {
  if (std::strcmp(Py_TYPE(core)->tp_name, "corehost.HostCore") != 0) {
    PyErr_SetString(PyExc_TypeError, "expected a corehost.HostCore");
    return nullptr;
  }
  // The module's own object layout: both extensions compile the same header.
  return PyLong_FromSize_t(reinterpret_cast<corehost_py::PyHostCore*>(core)->engine->net_thread_count());
}

// The CPU quota read from a tree that stands for / (None: no limit).
PyObject* sidefx_cgroup_cpu_limit(PyObject*, PyObject* root) {
  const char* text = PyUnicode_AsUTF8(root);
  if (text == nullptr) return nullptr;
  auto limit = brumo::cgroup_cpu_limit(text);
  if (!limit) Py_RETURN_NONE;
  return PyLong_FromSize_t(*limit);
}

}  // namespace
}  // namespace corehost_testkit

using namespace corehost_testkit;

TESTKIT_FUNCTION(sidefx_logs, sidefx_logs, METH_NOARGS, "sidefx_logs() -> [(level, target, text)]");
TESTKIT_FUNCTION(sidefx_log_level, sidefx_log_level, METH_NOARGS, "sidefx_log_level() -> level or None");
TESTKIT_FUNCTION(sidefx_set_log_level, sidefx_set_log_level, METH_O, "sidefx_set_log_level(level or None)");
TESTKIT_FUNCTION(sidefx_set_hook, sidefx_set_hook, METH_VARARGS, "sidefx_set_hook(engine, kind, name)");
TESTKIT_FUNCTION(sidefx_eval_with_hooks, sidefx_eval_with_hooks, METH_VARARGS,
                 "sidefx_eval_with_hooks(engine, user, h, request) -> text");
TESTKIT_FUNCTION(sidefx_run_conn_hook, sidefx_run_conn_hook, METH_VARARGS, "sidefx_run_conn_hook(engine, kind, user, h)");
TESTKIT_FUNCTION(sidefx_run_bad_msg_hook, sidefx_run_bad_msg_hook, METH_VARARGS,
                 "sidefx_run_bad_msg_hook(engine, id, error, bytes) -> bool");
TESTKIT_FUNCTION(sidefx_import, sidefx_import, METH_VARARGS, "sidefx_import(engine, relative, path) -> text");
TESTKIT_FUNCTION(sidefx_upsert_batches, sidefx_upsert_batches, METH_VARARGS,
                 "sidefx_upsert_batches(first_rows, batches, rows) -> (height, chunks, shared)");
TESTKIT_FUNCTION(sidefx_pool_size, sidefx_pool_size, METH_NOARGS, "sidefx_pool_size() -> workers");
TESTKIT_FUNCTION(sidefx_net_threads, sidefx_net_threads, METH_O, "sidefx_net_threads(engine) -> running");
TESTKIT_FUNCTION(sidefx_cgroup_cpu_limit, sidefx_cgroup_cpu_limit, METH_O, "sidefx_cgroup_cpu_limit(root) -> cpus or None");
