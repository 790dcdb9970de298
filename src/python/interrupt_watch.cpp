#include "python/interrupt_watch.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "python/py_once_cell.h"
#include "python/py_ref.h"

namespace corehost_py {
namespace {

// The flags of the watched evaluations the main thread runs, innermost
// last. Static, so that a handler running on another thread never touches
// a flag that has gone.
constexpr int kMaxLevels = 8;
brumo::CancelFlag g_flags[kMaxLevels];
std::atomic<int> g_levels{0};
// Python's own SIGINT action, to which ours hands every signal on so that
// Python still sees it (and its wake-up file descriptor still fires).
// Written only while our handler is not installed.
struct sigaction g_python_action {};

void on_sigint(int sig, siginfo_t* info, void* context) {
  const int levels = g_levels.load(std::memory_order_acquire);
  if (levels > 0) g_flags[levels - 1].store(true, std::memory_order_relaxed);
  if ((g_python_action.sa_flags & SA_SIGINFO) != 0) {
    if (g_python_action.sa_sigaction != nullptr) g_python_action.sa_sigaction(sig, info, context);
  } else if (g_python_action.sa_handler != SIG_DFL && g_python_action.sa_handler != SIG_IGN) {
    g_python_action.sa_handler(sig);
  }
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_sigint;
}

bool is_handler(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

PyOnceCell signal_module_cell;
PyOnceCell getsignal_cell;
PyOnceCell raises_cell;

// Python's main thread, the one its signal handlers run on; asked again in
// a forked child, where the forking thread becomes the main one.
std::atomic<bool> main_known{false};
unsigned long main_ident = 0;

bool on_main_thread() {
  if (!main_known.load(std::memory_order_acquire)) {
    static const int forgets_on_fork = pthread_atfork(nullptr, nullptr, [] { main_known.store(false); });
    (void)forgets_on_fork;
    PyRef threading(PyImport_ImportModule("threading"));
    PyRef main = threading ? PyRef(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
    PyRef ident = main ? PyRef(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
    if (!ident) return false;
    main_ident = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) return false;
    main_known.store(true, std::memory_order_release);
  }
  return PyThread_get_thread_ident() == main_ident;
}

// Whether Python answers SIGINT with KeyboardInterrupt: a program that put
// a handler of its own (or none) in its place keeps its own behaviour.
// Asked of the C module, which answers without Python code.
bool python_interrupts() {
  PyObject* signal = signal_module_cell.get_or_init([] { return PyImport_ImportModule("_signal"); });
  if (signal == nullptr) return false;
  PyObject* getsignal = getsignal_cell.get_or_init([signal] { return PyObject_GetAttrString(signal, "getsignal"); });
  PyObject* raises = raises_cell.get_or_init([signal] { return PyObject_GetAttrString(signal, "default_int_handler"); });
  if (getsignal == nullptr || raises == nullptr) return false;
  PyRef number(PyLong_FromLong(SIGINT));
  PyRef handler(number ? PyObject_CallOneArg(getsignal, number.get()) : nullptr);
  return handler && handler.get() == raises;
}

}  // namespace

InterruptWatch::InterruptWatch() {
  const bool watchable = on_main_thread() && python_interrupts();
  // A failed look-up only means this call cannot be interrupted.
  if (PyErr_Occurred()) PyErr_Clear();
  if (!watchable) return;
  level_ = g_levels.load(std::memory_order_relaxed);
  if (level_ >= kMaxLevels) return;
  // Ours stays installed once there: with no watch running it only hands
  // the signal on. Python puts its own back whenever the program sets a
  // handler, so look each time.
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return;
  if (!is_ours(current)) {
    if (!is_handler(current)) return;
    g_python_action = current;
    struct sigaction action {};
    action.sa_sigaction = on_sigint;
    action.sa_mask = current.sa_mask;
    action.sa_flags = (current.sa_flags & SA_ONSTACK) | SA_SIGINFO;
    if (::sigaction(SIGINT, &action, nullptr) != 0) return;
  }
  g_flags[level_].store(false, std::memory_order_relaxed);
  g_levels.store(level_ + 1, std::memory_order_release);
  active_ = true;
}

InterruptWatch::~InterruptWatch() { stop(); }

const brumo::CancelFlag* InterruptWatch::flag() const { return active_ ? &g_flags[level_] : nullptr; }

void InterruptWatch::stop() {
  if (!active_ || stopped_) return;
  stopped_ = true;
  g_levels.store(level_, std::memory_order_release);
}

bool InterruptWatch::interrupted() {
  stop();
  if (!active_ || !g_flags[level_].load(std::memory_order_relaxed)) return false;
  if (level_ > 0) g_flags[level_ - 1].store(true, std::memory_order_relaxed);
  return PyErr_CheckSignals() < 0;
}

}  // namespace corehost_py
