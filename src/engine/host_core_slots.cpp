// The engine's small slots: hooks, tick counters and runtime settings.
#include <mutex>

#include "engine/host_core.h"

namespace brumo {

// An empty name means no hook: the slot is reset, so get_hook answers nullopt instead of an empty
// string. Each kind has its own lock, so changing one hook does not hold up readers of another.
// The kind indexes the array unchecked and must be a real enumerator.
void HostCore::set_hook(HookKind kind, const std::string& name) {
  auto& slot = hooks_[static_cast<size_t>(kind)];
  std::unique_lock guard(slot.lock);
  if (name.empty()) {
    slot.name.reset();
  } else {
    slot.name = name;
  }
}

void HostCore::clear_hook(HookKind kind) {
  auto& slot = hooks_[static_cast<size_t>(kind)];
  std::unique_lock guard(slot.lock);
  slot.name.reset();
}

std::optional<std::string> HostCore::get_hook(HookKind kind) const {
  const auto& slot = hooks_[static_cast<size_t>(kind)];
  std::shared_lock guard(slot.lock);
  return slot.name;
}

Result<int64_t> HostCore::tick(uint64_t index, int64_t inc) {
  // The index is unsigned, so this one test covers the whole range; an index equal to
  // kTickCounters is refused too.
  if (index >= kTickCounters) return BrumoErr::HandleOutOfRangeErr(static_cast<int64_t>(index), kTickCounters);
  // One exclusive hold covers the read, the addition and the returned value, so two concurrent
  // ticks both count and each caller gets its own total. INT64_MAX plus 1 gives INT64_MIN.
  std::unique_lock guard(ticks_lock_);
  // Two's-complement wrap without signed overflow.
  ticks_[index] = static_cast<int64_t>(static_cast<uint64_t>(ticks_[index]) + static_cast<uint64_t>(inc));
  return ticks_[index];
}

Result<int64_t> HostCore::get_tick_count(uint64_t index) const {
  if (index >= kTickCounters) return BrumoErr::HandleOutOfRangeErr(static_cast<int64_t>(index), kTickCounters);
  std::shared_lock guard(ticks_lock_);
  return ticks_[index];
}

Result<int64_t> HostCore::set_tick_count(uint64_t index, int64_t value) {
  if (index >= kTickCounters) return BrumoErr::HandleOutOfRangeErr(static_cast<int64_t>(index), kTickCounters);
  std::unique_lock guard(ticks_lock_);
  ticks_[index] = value;
  return value;
}

void HostCore::set_deactivate_on_error(bool enabled) {
  std::unique_lock guard(deactivate_lock_);
  deactivate_on_error_ = enabled;
}

bool HostCore::deactivate_on_error() const {
  std::shared_lock guard(deactivate_lock_);
  return deactivate_on_error_;
}

}  // namespace brumo
