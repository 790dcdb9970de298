// Hands the engine's log records to Python's `logging`: each target becomes a
// logger of the same dotted name (brumo_core::corehost -> brumo_core.corehost)
// and the facade's maximum level follows what those loggers let through.
//
// Records may be made on any thread, under engine locks, with or without the
// interpreter lock; the sink only queues them. They are delivered to
// `logging` where no engine lock is held: when a HostCore method returns, and
// by a delivery thread for records of the engine's own threads.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corehost_py {

// Installs the bridge once per process, unless the host already installed a
// sink of its own. Needs the interpreter lock.
void install_log_bridge();

// Delivers queued records and refreshes the facade's maximum level when the
// loggers' configuration changed. Needs the interpreter lock; keeps a pending
// exception as it was.
void deliver_log_records();

// Delivers on entry to a call from Python (so a level just configured counts
// for the call) and on its way out (so the call's records come before it
// returns).
struct LogDeliveryScope {
  LogDeliveryScope() { deliver_log_records(); }
  ~LogDeliveryScope() { deliver_log_records(); }
  LogDeliveryScope(const LogDeliveryScope&) = delete;
  LogDeliveryScope& operator=(const LogDeliveryScope&) = delete;
};

}  // namespace corehost_py
