#include "python/log_bridge.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/log_facade.h"
#include "python/py_ref.h"

namespace corehost_py {
namespace {

using brumo::LogLevel;

struct Record {
  LogLevel level;
  std::string target;
  std::string text;
};

// Records beyond this many wait for nobody: the newest are dropped and
// counted, so a host that never returns to Python cannot grow memory.
constexpr size_t kMaxQueued = 100000;

// The queue between the sink (any thread, no interpreter lock needed) and
// delivery (interpreter lock held, no engine lock held). Process-wide and
// never destroyed: engine threads may log while the process ends.
struct RecordQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Record> records;
  size_t dropped = 0;
};
RecordQueue& record_queue() {
  static auto* queue = new RecordQueue;
  return *queue;
}

// Open from installation until the interpreter starts to shut down.
std::atomic<bool> g_open{false};
// Set while records wait, so the common case checks one flag, not a lock.
std::atomic<bool> g_pending{false};

// The logger-facing state below is touched only with the interpreter lock.
constexpr std::array<std::string_view, 4> kTargets = {
    "brumo_core::corehost", "brumo_core::utils", "brumo_core::side_effect_fn", "brumo_op::logger"};
// Python's levels for error, warn, info, debug.
constexpr std::array<int, 4> kPyLevels = {40, 30, 20, 10};

std::map<std::string, PyObject*, std::less<>>* g_loggers = nullptr;  // target -> logger
// The loggers' cache dictionaries: `logging` empties them whenever levels or
// `logging.disable` change, which tells when to refresh the facade's level.
std::array<PyObject*, kTargets.size()> g_level_caches{};
bool g_caches_known = false;
bool g_delivering = false;
std::thread* g_deliverer = nullptr;

void bridge_sink(LogLevel level, std::string_view target, std::string_view text) {
  if (!g_open.load(std::memory_order_acquire)) return;
  RecordQueue& queue = record_queue();
  {
    std::lock_guard guard(queue.lock);
    if (queue.records.size() >= kMaxQueued) {
      ++queue.dropped;
    } else {
      queue.records.push_back(Record{level, std::string(target), std::string(text)});
    }
    g_pending.store(true, std::memory_order_release);
  }
  queue.wake.notify_one();
}

std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target.compare(i, 2, "::") == 0) {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

// The logger of a target (borrowed, kept for the process), or nullptr with
// an exception set.
PyObject* logger_for(std::string_view target) {
  if (g_loggers == nullptr) g_loggers = new std::map<std::string, PyObject*, std::less<>>;
  if (auto found = g_loggers->find(target); found != g_loggers->end()) return found->second;
  PyRef logging(PyImport_ImportModule("logging"));
  if (!logging) return nullptr;
  const std::string name = logger_name(target);
  PyObject* logger = PyObject_CallMethod(logging.get(), "getLogger", "s#", name.data(),
                                         static_cast<Py_ssize_t>(name.size()));
  if (logger == nullptr) return nullptr;
  g_loggers->emplace(std::string(target), logger);
  return logger;
}

// Sets the facade's maximum level to the most verbose level any of the
// engine's loggers lets through, while the bridge is the installed sink.
void refresh_max_level() {
  if (brumo::log_sink() != bridge_sink) return;
  std::optional<LogLevel> most_verbose;
  bool caches_known = true;
  for (size_t t = 0; t < kTargets.size(); ++t) {
    PyObject* logger = logger_for(kTargets[t]);
    if (logger == nullptr) {
      PyErr_Clear();
      return;
    }
    for (size_t level = 0; level < kPyLevels.size(); ++level) {
      PyRef enabled(PyObject_CallMethod(logger, "isEnabledFor", "i", kPyLevels[level]));
      if (!enabled) {
        PyErr_Clear();
        return;
      }
      if (PyObject_IsTrue(enabled.get()) == 1 && (!most_verbose || static_cast<int>(*most_verbose) < int(level)))
        most_verbose = static_cast<LogLevel>(level);
    }
    PyRef cache(PyObject_GetAttrString(logger, "_cache"));
    if (cache && PyDict_Check(cache.get())) {
      Py_XDECREF(g_level_caches[t]);
      g_level_caches[t] = cache.release();
    } else {
      PyErr_Clear();
      caches_known = false;
    }
  }
  g_caches_known = caches_known;
  brumo::set_log_max_level(most_verbose);
}

// Whether the loggers' configuration may have changed since the last refresh.
bool levels_may_have_changed() {
  if (!g_caches_known) return true;
  for (PyObject* cache : g_level_caches)
    if (PyDict_GET_SIZE(cache) == 0) return true;
  return false;
}

void emit(const Record& record) {
  PyObject* logger = logger_for(record.target);
  if (logger == nullptr) {
    PyErr_WriteUnraisable(nullptr);
    return;
  }
  PyRef text(PyUnicode_DecodeUTF8(record.text.data(), static_cast<Py_ssize_t>(record.text.size()), "replace"));
  if (!text) {
    PyErr_WriteUnraisable(logger);
    return;
  }
  PyRef done(PyObject_CallMethod(logger, "log", "iO", kPyLevels[static_cast<size_t>(record.level)], text.get()));
  if (!done) PyErr_WriteUnraisable(logger);
}

// Hands every queued record to `logging`, in the order they were made. A
// handler may give up the interpreter lock; the flag keeps a second thread
// from delivering later records in between.
void deliver_queued() {
  if (g_delivering) return;
  g_delivering = true;
  RecordQueue& queue = record_queue();
  for (;;) {
    std::deque<Record> batch;
    size_t dropped = 0;
    {
      std::lock_guard guard(queue.lock);
      batch.swap(queue.records);
      dropped = std::exchange(queue.dropped, 0);
      g_pending.store(false, std::memory_order_relaxed);
    }
    if (batch.empty() && dropped == 0) break;
    for (const Record& record : batch) emit(record);
    if (dropped != 0)
      emit(Record{LogLevel::Warn, std::string(brumo::kCorehostLogTarget),
                  std::to_string(dropped) + " log records dropped: more were waiting than the bridge keeps"});
  }
  g_delivering = false;
}

void deliverer_loop() {
  RecordQueue& queue = record_queue();
  for (;;) {
    {
      std::unique_lock guard(queue.lock);
      queue.wake.wait(guard, [&] { return !g_open.load() || !queue.records.empty() || queue.dropped != 0; });
    }
    if (!g_open.load()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    // The interpreter may have begun to close while this thread waited.
    if (g_open.load()) deliver_log_records();
    PyGILState_Release(state);
  }
}

// Runs from atexit, before the interpreter finalizes: delivers what is left,
// then stops the delivery thread; later records are dropped.
PyObject* close_bridge(PyObject*, PyObject*) {
  deliver_log_records();
  g_open.store(false);
  record_queue().wake.notify_all();
  if (g_deliverer != nullptr && g_deliverer->joinable()) {
    GilRelease released;
    g_deliverer->join();
  }
  Py_RETURN_NONE;
}

PyMethodDef close_bridge_def = {"_close_log_bridge", close_bridge, METH_NOARGS, nullptr};

bool register_close_at_exit() {
  PyRef atexit(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef close(PyCFunction_New(&close_bridge_def, nullptr));
  if (!close) return false;
  PyRef done(PyObject_CallMethod(atexit.get(), "register", "O", close.get()));
  return static_cast<bool>(done);
}

}  // namespace

void install_log_bridge() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  if (brumo::log_sink() != nullptr) return;
  if (!register_close_at_exit()) {
    PyErr_Clear();
    return;
  }
  g_open.store(true);
  brumo::set_log_sink(bridge_sink);
  refresh_max_level();
  g_deliverer = new std::thread(deliverer_loop);
}

void deliver_log_records() {
  if (!g_open.load(std::memory_order_acquire)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (levels_may_have_changed()) refresh_max_level();
  if (g_pending.load(std::memory_order_acquire)) deliver_queued();
  PyErr_Restore(type, value, traceback);
}

}  // namespace corehost_py
