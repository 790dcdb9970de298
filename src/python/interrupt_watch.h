// Ctrl-C during an evaluation. Python runs its signal handlers on the main
// thread only, between bytecodes, so a SIGINT that arrives while an engine
// call holds that thread would wait until the call ends. While an evaluating
// method runs on the main thread (and Python would answer SIGINT with
// KeyboardInterrupt), a watch catches the signal first: it sets the cancel
// flag of that one evaluation, which stops at its next loop pass, call or
// statement, and hands the signal on to Python's own handler, which raises
// KeyboardInterrupt once the method has the interpreter lock back. Calls on
// other threads, listener requests and jobs carry flags of their own and
// are never touched.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "eval/cancel_flag.h"

namespace corehost_py {

class InterruptWatch {
 public:
  // With the interpreter lock held, before giving it up.
  InterruptWatch();
  // Ends the watch (lock held or not).
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The flag for the evaluation to watch; null when this call cannot be
  // interrupted (not the main thread, or SIGINT handled otherwise).
  const brumo::CancelFlag* flag() const;

  // With the interpreter lock held again: ends the watch and, when a SIGINT
  // came, runs Python's handlers. True when one of them raised (the error is
  // set and the call's result is to be dropped).
  bool interrupted();

 private:
  void stop();

  // Watches nest when an evaluation calls back into Python, which evaluates
  // again; an interrupted inner one interrupts the outer ones too.
  int level_ = 0;
  bool active_ = false;
  bool stopped_ = false;
};

}  // namespace corehost_py
