#include "value/local_vars.h"

namespace brumo {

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
  // The block stays with other, which gives it back in its turn: blocks
  // go back in the order they were taken.
  layout_ = nullptr;
  entries_ = std::move(other.entries_);
  if (other.layout_ != nullptr)
    for (uint32_t i = 0; i < other.count_; ++i)
      if (other.set_[i]) entries_.emplace_back(other.layout_->names[i], std::move(other.values_[i]));
  other.release();
}

void LocalVars::release() noexcept {
  if (total_ != 0 && arena_ != nullptr) arena_->give_back(values_, set_, total_);
  layout_ = nullptr;
  arena_ = nullptr;
  values_ = nullptr;
  set_ = nullptr;
  count_ = 0;
  total_ = 0;
  entries_.clear();
}

}  // namespace brumo
