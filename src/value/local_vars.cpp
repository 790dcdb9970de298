#include "value/local_vars.h"

namespace brumo {
namespace {

// Spare value lists of finished calls on this thread, capacity kept.
constexpr size_t kPoolLimit = 64;

struct Spare {
  std::vector<OmbraObj> values;
  std::vector<uint8_t> set;
};

std::vector<Spare>& pool() {
  thread_local std::vector<Spare> spare;
  return spare;
}

}  // namespace

size_t LocalVars::size() const {
  size_t count = entries_.size();
  for (uint32_t i = 0; i < count_; ++i) count += set_[i] ? 1 : 0;
  return count;
}

void LocalVars::copy_from(const LocalVars& other) {
  layout_ = nullptr;
  entries_ = other.entries_;
  if (other.layout_ == nullptr) return;
  for (uint32_t i = 0; i < other.count_; ++i)
    if (other.set_[i]) entries_.emplace_back(other.layout_->names[i], other.values_[i]);
}

void LocalVars::take_from(LocalVars& other) noexcept {
  layout_ = other.layout_;
  count_ = other.count_;
  total_ = other.total_;
  entries_ = std::move(other.entries_);
  if (other.values_ == other.inline_values()) {
    values_ = inline_values();
    set_ = inline_set_;
    for (uint32_t i = 0; i < total_; ++i) ::new (static_cast<void*>(values_ + i)) OmbraObj(std::move(other.values_[i]));
    std::memcpy(set_, other.set_, total_);
  } else {
    heap_values_ = std::move(other.heap_values_);
    heap_set_ = std::move(other.heap_set_);
    values_ = total_ == 0 ? nullptr : heap_values_.data();
    set_ = total_ == 0 ? nullptr : heap_set_.data();
    other.values_ = nullptr;
    other.set_ = nullptr;
    other.count_ = 0;
    other.total_ = 0;
  }
  other.release();
}

void LocalVars::take_pooled(size_t count) {
  auto& spare = pool();
  if (!spare.empty()) {
    heap_values_ = std::move(spare.back().values);
    heap_set_ = std::move(spare.back().set);
    spare.pop_back();
  }
  heap_values_.resize(count);
  heap_set_.resize(count);
}

void LocalVars::release() noexcept {
  layout_ = nullptr;
  if (values_ == inline_values()) {
    for (uint32_t i = 0; i < total_; ++i) values_[i].~OmbraObj();
    values_ = nullptr;
    set_ = nullptr;
    count_ = 0;
    total_ = 0;
    entries_.clear();
    return;
  }
  values_ = nullptr;
  set_ = nullptr;
  count_ = 0;
  total_ = 0;
  entries_.clear();
  if (heap_values_.capacity() == 0) return;
  heap_values_.clear();
  heap_set_.clear();
  auto& spare = pool();
  if (spare.size() >= kPoolLimit) {
    std::vector<OmbraObj>().swap(heap_values_);
    std::vector<uint8_t>().swap(heap_set_);
    return;
  }
  if (spare.capacity() == spare.size()) {
    // Growing the pool could fail; the lists are then simply freed.
    try {
      spare.reserve(kPoolLimit);
    } catch (...) {
      std::vector<OmbraObj>().swap(heap_values_);
      std::vector<uint8_t>().swap(heap_set_);
      return;
    }
  }
  spare.push_back(Spare{std::move(heap_values_), std::move(heap_set_)});
}

}  // namespace brumo
