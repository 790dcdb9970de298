/*
 * Runs work on POSIX threads created with kEngineStackSize of stack, either waiting for the end or
 * leaving the thread detached. Both public functions go through start, which boxes the work on the
 * heap for run_boxed to call.
 */
#include "engine/engine_thread.h"

#include <pthread.h>

#include <memory>

#include "eval/cancel_flag.h"
#include "eval/stack_guard.h"

namespace brumo {
namespace {

void* run_boxed(void* arg) {
  // Takes ownership of the box, which is freed when the thread's function returns.
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

bool start(std::function<void()> work, bool detached, pthread_t* out) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kEngineStackSize);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* boxed = new std::function<void()>(std::move(work));
  const int rc = pthread_create(out, &attr, run_boxed, boxed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread started, so run_boxed will never free the box.
    delete boxed;
    return false;
  }
  return true;
}

}  // namespace

void run_on_engine_stack(const std::function<void()>& work) {
  // The threshold is 4 MiB, a quarter of 16 MiB.
  if (stack_remaining() >= kEngineStackSize / 4) {
    work();
    return;
  }
  pthread_t thread;
  // The evaluation's cancellation goes along to the deeper stack.
  const CancelFlag* cancel = current_cancel_flag();
  if (!start([&work, cancel] {
        CancelScope scope(cancel);
        work();
      }, false, &thread)) {
    work();  // no thread to be had: the stack guard still bounds the depth
    return;
  }
  // The lambda holds `work` by reference, so this frame must outlive the thread.
  pthread_join(thread, nullptr);
}

bool spawn_engine_thread(std::function<void()> work) {
  pthread_t thread;
  return start(std::move(work), true, &thread);
}

}  // namespace brumo
