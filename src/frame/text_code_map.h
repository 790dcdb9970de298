// A map from texts to small integer codes for one pass over a column: open
// addressing over string views (the texts must outlive the map), one hash
// and usually one compare per lookup. Columns of symbols repeat few texts
// many times, which is what it is built for.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace brumo::frame {

inline uint64_t hash_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  if (i < n) std::memcpy(&tail, p + i, n - i);
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Equality of two texts without a library call for the short ones.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

class TextCodeMap {
 public:
  // The code stored for the text, or -1.
  int64_t find(std::string_view text) const {
    if (slots_.empty()) return -1;
    for (size_t at = hash_text(text) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.code < 0) return -1;
      if (same_text(slot.text, text)) return slot.code;
    }
  }

  // Stores a code (>= 0) for a text not in the map.
  void insert(std::string_view text, int64_t code) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(text, code);
    ++count_;
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    std::string_view text;
    int64_t code = -1;
  };

  void place(std::string_view text, int64_t code) {
    size_t at = hash_text(text) & mask_;
    while (slots_[at].code >= 0) at = (at + 1) & mask_;
    slots_[at] = Slot{text, code};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old)
      if (slot.code >= 0) place(slot.text, slot.code);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace brumo::frame
