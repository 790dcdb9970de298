// The engine instance. Each part of its state sits behind its own lock (or is
// a single atomic word), so evaluations and Python calls from any thread run
// side by side; no lock is held while code runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

namespace brumo {

enum class HookKind { PreEval, PostEval, ConnOpen, ConnClose, BadMsg };
inline constexpr size_t kHookKinds = 5;
inline constexpr size_t kTickCounters = 1024;

class HostCore {
 public:
  HostCore() = default;
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // Construction options; fixed once the Python object is built.
  bool debug = false;
  bool lazy = false;
  bool tarvik = false;        // sources without a name are read in the tarvik syntax
  uint64_t job_interval = 0;  // milliseconds; 0 means no job scheduler
  double memory_limit = 0.0;  // megabytes; 0 means no watchdog

  // Hook slots: the name of a global function, or none. An empty name clears.
  void set_hook(HookKind kind, const std::string& name);
  void clear_hook(HookKind kind);
  std::optional<std::string> get_hook(HookKind kind) const;

  // Tick counters 0..1023; nullopt for an index out of range. The addition
  // wraps on overflow.
  std::optional<int64_t> tick(uint64_t index, int64_t inc);
  std::optional<int64_t> get_tick_count(uint64_t index) const;
  std::optional<int64_t> set_tick_count(uint64_t index, int64_t value);

  // Runtime settings.
  std::atomic<int64_t> eval_timeout_ms{0};       // 0: no timeout
  std::atomic<int64_t> subscriber_queue_max{0};  // below 1: no queue
  void set_deactivate_on_error(bool enabled);
  bool deactivate_on_error() const;

 private:
  struct HookSlot {
    mutable std::shared_mutex lock;
    std::optional<std::string> name;
  };
  std::array<HookSlot, kHookKinds> hooks_;

  mutable std::shared_mutex ticks_lock_;
  std::array<int64_t, kTickCounters> ticks_{};

  mutable std::shared_mutex deactivate_lock_;
  bool deactivate_on_error_ = false;
};

}  // namespace brumo
