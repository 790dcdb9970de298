#include "net/listener/eval_timeout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "eval/cancel_flag.h"

namespace brumo {
namespace {

// The one-result channel between a waiting connection and its worker.
struct ResultSlot {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<Result<OmbraObj>> result;
  bool sender_gone = false;
  // Set by the waiter when it gives up: the evaluation stops at its next
  // loop pass or call.
  CancelFlag cancel{false};
};

Result<OmbraObj> eval_request(HostCore& core, const std::string& user, int64_t handle, const OmbraObj& message,
                              const std::string& source) {
  Stack stack(std::nullopt, 0, handle, user);
  return core.eval_with_hooks(stack, message, source);
}

// A request's cancellation flag, known to the engine while it runs.
class TrackedRequest {
 public:
  TrackedRequest(HostCore& core, CancelFlag* cancel) : core_(core), cancel_(cancel) { core_.track_request(cancel_); }
  ~TrackedRequest() { core_.untrack_request(cancel_); }
  TrackedRequest(const TrackedRequest&) = delete;
  TrackedRequest& operator=(const TrackedRequest&) = delete;

 private:
  HostCore& core_;
  CancelFlag* cancel_;
};

// Workers still running, timed out ones included. A peer that keeps
// sending requests that outlive the timeout cannot pile up threads
// without bound.
constexpr int kMaxTimedWorkers = 256;
std::atomic<int> g_timed_workers{0};

}  // namespace

EvalOutcome eval_with_timeout(const std::shared_ptr<HostCore>& core, const std::string& user, int64_t handle,
                              const OmbraObj& message, const std::string& source) {
  const int64_t timeout_ms = core->eval_timeout_ms.load();
  EvalOutcome outcome;
  outcome.timeout_ms = timeout_ms;
  if (timeout_ms < 1) {
    // Stopping the engine stops the evaluation.
    CancelFlag cancel{false};
    TrackedRequest tracked(*core, &cancel);
    run_on_engine_stack([&] {
      CancelScope scope(&cancel);
      outcome.result = eval_request(*core, user, handle, message, source);
    });
    return outcome;
  }
  // Far beyond any real wait, and safe from overflow in the clock's sums.
  constexpr int64_t kLongestWaitMs = int64_t{365} * 24 * 3600 * 1000;
  const auto wait = std::chrono::milliseconds(std::min(timeout_ms, kLongestWaitMs));
  if (g_timed_workers.fetch_add(1) >= kMaxTimedWorkers) {
    g_timed_workers.fetch_sub(1);
    outcome.result = BrumoErr::EvalErr("too many evaluations still running past their timeout");
    return outcome;
  }
  auto slot = std::make_shared<ResultSlot>();
  bool started = core->spawn_net_thread([slot, core, user, handle, message, source] {
    // Marks the sender gone however the evaluation ends, so a waiter is
    // never left waiting for a result that cannot come.
    struct Finish {
      ResultSlot& slot;
      ~Finish() {
        g_timed_workers.fetch_sub(1);
        std::lock_guard guard(slot.lock);
        slot.sender_gone = true;
        slot.ready.notify_all();
      }
    } finish{*slot};
    TrackedRequest tracked(*core, &slot->cancel);
    CancelScope scope(&slot->cancel);
    auto result = eval_request(*core, user, handle, message, source);
    std::lock_guard guard(slot->lock);
    slot->result.emplace(std::move(result));
  });
  if (!started) {
    g_timed_workers.fetch_sub(1);
    outcome.result = BrumoErr::EvalErr("could not start an evaluation thread");
    return outcome;
  }
  std::unique_lock guard(slot->lock);
  const bool done = slot->ready.wait_for(guard, wait,
                                         [&] { return slot->result.has_value() || slot->sender_gone; });
  if (!done) {
    slot->cancel.store(true, std::memory_order_relaxed);
    outcome.timed_out = true;
  } else if (slot->result) {
    outcome.result = std::move(*slot->result);
  } else {
    outcome.result = BrumoErr::EvalErr("eval worker exited before returning");
  }
  return outcome;
}

}  // namespace brumo
