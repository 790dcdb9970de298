// File handles: opening a message log or text file as a handle, and
// switching a handle to another file.
#include <mutex>
#include <shared_mutex>

#include "base/credential_mask.h"
#include "engine/host_core.h"
#include "frame/column/memory_release.h"
#include "net/broker/tick_log.h"
#include "net/logs/log_file.h"

namespace brumo {

Result<OmbraObj> HostCore::open_log_handle(const std::string& uri, const std::string& path) {
  BRUMO_ASSIGN_OR_RETURN(OpenedLog opened, open_sequence_file(path));
  BRUMO_ASSIGN_OR_RETURN(OmbraObj number, set_handle(std::move(opened.stream), "file://" + path, uri, false,
                                                    IpcType::Brumo, opened.kind, 0));
  const int64_t num = number.get<Kind::I64>();
  // The handle stays registered even when its number has no counter.
  BRUMO_TRY(tick(static_cast<uint64_t>(num), static_cast<int64_t>(opened.count)));
  return number;
}

Result<OmbraObj> HostCore::rotate_handle(int64_t num, const std::string& uri) {
  {
    std::shared_lock guard(handles_lock_);
    for (const auto& entry : handles_)
      if (entry.second->uri == uri) return OmbraObj::null();
  }
  constexpr std::string_view kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0)
    return BrumoErr::EvalErr("invalid file uri format, expected 'file://path', got '" + mask_credentials(uri) + "'");
  const std::string path = uri.substr(kScheme.size());
  // Tick-log writes never see a handle halfway through its switch.
  TickLogLock log_guard(log_lock_);
  if (!log_guard.held()) return BrumoErr::EvalErr("the tick log is already in use on this thread");
  BRUMO_ASSIGN_OR_RETURN(OpenedLog opened, open_sequence_file(path));
  if (num < 0 || static_cast<uint64_t>(num) >= kTickCounters)
    return BrumoErr::HandleOutOfRangeErr(num, kTickCounters);
  std::shared_ptr<HandleStream> old;
  {
    std::shared_lock guard(handles_lock_);
    auto it = handles_.find(num);
    // Registering an unknown number would hand out a different one while
    // the counter of the given one is reset: refuse it instead.
    if (it == handles_.end()) return BrumoErr::InvalidHandleErr(num);
    old = it->second->stream;
  }
  if (old) {
    std::lock_guard guard(old->lock);
    if (old->stream) BRUMO_TRY(old->stream->flush());
  }
  {
    std::unique_lock ticks_guard(ticks_lock_);
    BRUMO_TRY(set_handle(std::move(opened.stream), "file://" + path, uri, false, IpcType::Brumo, opened.kind, num));
    ticks_[static_cast<size_t>(num)] = static_cast<int64_t>(opened.count);
  }
  // A log switched to a new file marks the end of a day: what the
  // allocators kept of the day's data goes back.
  frame::release_unused_memory();
  return OmbraObj::null();
}

}  // namespace brumo
