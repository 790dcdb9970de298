// Numbering slots (codes, positions in a range) by the row where each first
// appears, through a flat table indexed by slot.
#pragma once

#include <cstdint>
#include <vector>

namespace brumo::frame {

class FirstSeen {
 public:
  explicit FirstSeen(size_t slots) : ids_(slots, kUnseen) {}
  uint32_t id(size_t slot) {
    uint32_t& id = ids_[slot];
    if (id == kUnseen) id = next_++;
    return id;
  }
  uint32_t count() const { return next_; }

 private:
  static constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> ids_;
  uint32_t next_ = 0;
};

}  // namespace brumo::frame
