#include "value/local_vars.h"

namespace brumo {
namespace {

// Spare entry lists of finished calls on this thread, capacity kept.
constexpr size_t kPoolLimit = 64;

std::vector<std::vector<LocalVars::Entry>>& pool() {
  thread_local std::vector<std::vector<LocalVars::Entry>> spare;
  return spare;
}

}  // namespace

void LocalVars::take_pooled() {
  auto& spare = pool();
  if (spare.empty()) {
    entries_.reserve(4);
    return;
  }
  entries_ = std::move(spare.back());
  spare.pop_back();
}

void LocalVars::release() noexcept {
  if (entries_.capacity() == 0) return;
  entries_.clear();
  auto& spare = pool();
  if (spare.size() >= kPoolLimit) return;
  if (spare.capacity() == spare.size()) {
    // Growing the pool could fail; the list is then simply freed.
    try {
      spare.reserve(kPoolLimit);
    } catch (...) {
      return;
    }
  }
  spare.push_back(std::move(entries_));
}

}  // namespace brumo
