/*
 * Runs the end of a connection on the calling thread. The close hook comes first, then
 * end_connection settles whether the handle number still belongs to this connection, and only
 * after that is the callback looked up by the same number. A failing callback keeps the thread
 * here, alternating pauses and new calls.
 */
#include "net/listener/connection_close.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"

namespace brumo {
namespace {

constexpr std::string_view kUtilsTarget = "brumo_core::utils";

// Evaluates a list of the callback's name and the handle number, which is a call with one
// argument. The lambda fills a local by reference, so run_on_engine_stack has to finish before
// this returns.
Result<OmbraObj> call_callback(HostCore& core, const std::string& name, int64_t handle) {
  std::vector<OmbraObj> call{OmbraObj::symbol(name), OmbraObj::i64(handle)};
  Stack root(std::nullopt, 0, 0, std::string());
  Result<OmbraObj> result = OmbraObj::null();
  run_on_engine_stack([&] { result = core.eval(root, OmbraObj::list(std::move(call)), std::string()); });
  return result;
}

}  // namespace

// The clamp bounds the shift: retry 3 gives 1 << 3 = 8 seconds, retry 9 is treated as 6 and gives
// 64.
int64_t callback_retry_pause(int64_t retry) { return int64_t{1} << std::clamp<int64_t>(retry, 1, 6); }

void on_connection_closed(const std::shared_ptr<HostCore>& core, const std::string& user, int64_t handle,
                          const std::weak_ptr<Handle>& entry) {
  core->run_conn_hook(HookKind::ConnClose, user, handle);
  // Closed meanwhile, or the number given to another handle since: that
  // one's callback is not this connection's.
  if (!core->end_connection(handle, entry)) return;
  auto name = core->get_on_disconnected(handle);
  if (!name.ok() || name->empty()) return;
  const std::string h = std::to_string(handle);
  log_record(LogLevel::Info, kUtilsTarget, "calling '" + *name + "' function for handle " + h);
  auto result = call_callback(*core, *name, handle);
  for (int64_t retry = 1; !result.ok(); ++retry) {
    // A stopped engine ends the retries; otherwise they go on for as long
    // as the callback fails.
    if (core->stop_requested()) return;
    const int64_t pause = callback_retry_pause(retry);
    log_record(LogLevel::Error, kUtilsTarget,
               "failed to call '" + *name + "' function for handle " + h + ", retrying in " + std::to_string(pause) +
                   " seconds\n" + result.error().message());
    // The pause itself ends early when the engine stops, so shutdown need not wait out 64 seconds.
    if (core->sleep_unless_stopped(std::chrono::seconds(pause))) return;
    result = call_callback(*core, *name, handle);
  }
}

}  // namespace brumo
