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
  for (uint32_t i = 0; i < count_; ++i) count += slots_[i].set ? 1 : 0;
  return count;
}

void LocalVars::copy_from(const LocalVars& other) {
  layout_ = nullptr;
  entries_ = other.entries_;
  if (other.layout_ == nullptr) return;
  for (uint32_t i = 0; i < other.count_; ++i)
    if (other.slots_[i].set) entries_.emplace_back(other.layout_->names[i], other.slots_[i].value);
}

void LocalVars::take_from(LocalVars& other) noexcept {
  layout_ = other.layout_;
  count_ = other.count_;
  entries_ = std::move(other.entries_);
  if (other.slots_ == other.inline_slots()) {
    slots_ = inline_slots();
    for (uint32_t i = 0; i < count_; ++i) ::new (static_cast<void*>(slots_ + i)) Slot(std::move(other.slots_[i]));
  } else {
    heap_ = std::move(other.heap_);
    slots_ = count_ == 0 ? nullptr : heap_.data();
    other.slots_ = nullptr;
    other.count_ = 0;
  }
  other.release();
}

void LocalVars::take_pooled(size_t count) {
  auto& spare = pool();
  if (!spare.empty()) {
    heap_ = std::move(spare.back());
    spare.pop_back();
  }
  heap_.resize(count);
}

void LocalVars::release() noexcept {
  layout_ = nullptr;
  if (slots_ == inline_slots()) {
    for (uint32_t i = 0; i < count_; ++i) slots_[i].~Slot();
    slots_ = nullptr;
    count_ = 0;
    return;
  }
  slots_ = nullptr;
  count_ = 0;
  if (heap_.capacity() == 0) return;
  heap_.clear();
  auto& spare = pool();
  if (spare.size() >= kPoolLimit) {
    std::vector<Slot>().swap(heap_);
    return;
  }
  if (spare.capacity() == spare.size()) {
    // Growing the pool could fail; the list is then simply freed.
    try {
      spare.reserve(kPoolLimit);
    } catch (...) {
      std::vector<Slot>().swap(heap_);
      return;
    }
  }
  spare.push_back(std::move(heap_));
}

}  // namespace brumo
