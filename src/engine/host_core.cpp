// Construction of an engine, its built-in tables, its own reference and
// the stop operation.
#include "engine/host_core.h"
#include "frame/display/settings.h"

#include <unistd.h>

#include "engine/io_broker_tables.h"
#include "engine/log_facade.h"
#include "eval/side_effect_table.h"

namespace brumo {

namespace {

uint64_t next_fn_version() {
  static std::atomic<uint64_t> sequence{0};
  return sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

HostCore::HostCore()
    : fn_version_(next_fn_version()), names_version_(next_fn_version()), ticks_(std::make_unique<int64_t[]>(kTickCounters)) {
  // Every new engine starts from the default table display limits.
  frame::set_display_settings(frame::DisplaySettings{});
  // Later tables win over earlier ones for a name found in several.
  register_fns(side_effect_fn_table());
  register_fns(io_fn_table());
  register_fns(broker_fn_table());
}

HostCore::~HostCore() {
  if (listener_fd_ >= 0) ::close(listener_fd_);
}

template <typename Table>
void HostCore::register_table(const Table& table) {
  VarsWriteLock guard(*this);
  for (const auto& [name, fn] : table) {
    if (auto it = vars_.find(name); it != vars_.end())
      it->second.set(OmbraObj::fn(fn));
    else
      add_var(name, OmbraObj::fn(fn));
  }
  bump_fn_version();
  bump_names_version();
}

void HostCore::bump_fn_version() { fn_version_.store(next_fn_version(), std::memory_order_release); }
void HostCore::bump_names_version() { names_version_.store(next_fn_version(), std::memory_order_relaxed); }

void HostCore::register_fns(const FnTable& table) { register_table(table); }
void HostCore::register_fns(const std::vector<std::pair<std::string, Func>>& table) { register_table(table); }

void HostCore::set_self_ref(std::shared_ptr<HostCore> self) {
  std::shared_ptr<HostCore> previous;
  {
    std::unique_lock guard(self_lock_);
    previous = std::exchange(self_ref_, std::move(self));
  }
}

std::shared_ptr<HostCore> HostCore::self_ref() const {
  std::shared_lock guard(self_lock_);
  return self_ref_;
}

void HostCore::stop() {
  stop_count_.fetch_add(1);
  wake_sleepers();
  stop_listener();
  close_all_handles();
  // Connections end as their sockets are shut down; a request still being
  // evaluated is told to stop, again while threads remain, as one read
  // just before the close may start only now.
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  do {
    cancel_requests();
    if (net_threads_->wait_idle(std::chrono::milliseconds(20))) return;
  } while (std::chrono::steady_clock::now() < until);
  log_warn("shutdown: " + std::to_string(net_threads_->running()) + " engine threads still running after " +
           std::to_string(kStopWait.count()) + " s");
}

bool HostCore::spawn_net_thread(std::function<void()> work) { return net_threads_->spawn(std::move(work)); }

size_t HostCore::net_thread_count() const { return net_threads_->running(); }

void HostCore::track_request(std::atomic<bool>* cancel) {
  std::lock_guard guard(requests_lock_);
  requests_.insert(cancel);
}

void HostCore::untrack_request(std::atomic<bool>* cancel) {
  std::lock_guard guard(requests_lock_);
  requests_.erase(cancel);
}

void HostCore::cancel_requests() {
  std::lock_guard guard(requests_lock_);
  for (auto* cancel : requests_) cancel->store(true, std::memory_order_relaxed);
}

void HostCore::wake_sleepers() {
  std::lock_guard guard(stop_wait_lock_);
  stop_wait_.notify_all();
}

bool HostCore::sleep_unless_stopped(std::chrono::milliseconds limit) {
  const uint64_t stops = stop_count();
  std::unique_lock guard(stop_wait_lock_);
  return stop_wait_.wait_for(guard, limit, [&] { return stop_requested() || stop_count() != stops; });
}

}  // namespace brumo
