#include "value/local_vars.h"

namespace brumo {
namespace {

// Spare slot lists of finished calls on this thread, capacity kept.
constexpr size_t kPoolLimit = 64;

std::vector<std::vector<LocalVars::Slot>>& pool() {
  thread_local std::vector<std::vector<LocalVars::Slot>> spare;
  return spare;
}

}  // namespace

size_t LocalVars::size() const {
  size_t count = entries_.size();
  for (const Slot& s : slots_) count += s.set ? 1 : 0;
  return count;
}

void LocalVars::copy_from(const LocalVars& other) {
  layout_ = nullptr;
  entries_ = other.entries_;
  if (other.layout_ == nullptr) return;
  for (size_t i = 0; i < other.slots_.size(); ++i)
    if (other.slots_[i].set) entries_.emplace_back(other.layout_->names[i], other.slots_[i].value);
}

void LocalVars::take_pooled(size_t count) {
  auto& spare = pool();
  if (!spare.empty()) {
    slots_ = std::move(spare.back());
    spare.pop_back();
  }
  slots_.resize(count);
}

void LocalVars::release() noexcept {
  layout_ = nullptr;
  if (slots_.capacity() == 0) return;
  slots_.clear();
  auto& spare = pool();
  if (spare.size() >= kPoolLimit) {
    std::vector<Slot>().swap(slots_);
    return;
  }
  if (spare.capacity() == spare.size()) {
    // Growing the pool could fail; the list is then simply freed.
    try {
      spare.reserve(kPoolLimit);
    } catch (...) {
      std::vector<Slot>().swap(slots_);
      return;
    }
  }
  spare.push_back(std::move(slots_));
}

}  // namespace brumo
