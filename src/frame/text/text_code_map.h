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

// The last `r` (0 to 7) bytes of a text as the low bytes of a word, read
// with fixed-size loads that stay within the text: a copy of a variable
// length is a library call, which would cost more than the rest of a
// short text's hash.
inline uint64_t text_tail_word(const unsigned char* p, size_t r) {
  if (r >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + r - 4, 4);
    return uint64_t{low} | (uint64_t{high} << ((r - 4) * 8));
  }
  if (r == 0) return 0;
  return uint64_t{p[0]} | (uint64_t{p[r / 2]} << (r / 2 * 8)) | (uint64_t{p[r - 1]} << ((r - 1) * 8));
}

// The map's hash of a text. Named apart from the grouping tables' text
// hash: two inline functions of one name with different bodies would be
// one function to the linker.
inline uint64_t text_code_hash(std::string_view text) {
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
  const uint64_t tail = text_tail_word(p + i, n - i);
  // A second round after the tail: a multiply carries bits only upward, so
  // texts differing in a few tail bits (numbered names) would otherwise
  // share low bits and crowd into neighbouring slots.
  h = (h ^ tail) * 0x94D049BB133111EBull;
  h = (h ^ (h >> 32)) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

// The first 16 bytes of a text (fewer when shorter, the rest zero) as two
// words, read within the text.
struct TextHead {
  uint64_t first = 0;
  uint64_t second = 0;

  explicit TextHead(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n >= 8) std::memcpy(&first, p, 8);
    else first = text_tail_word(p, n);
    if (n >= 16) std::memcpy(&second, p + 8, 8);
    else if (n > 8) second = text_tail_word(p + 8, n - 8);
  }
  bool operator==(const TextHead&) const = default;
};

class TextCodeMap {
 public:
  // The code stored for the text, or -1.
  int64_t find(std::string_view text) const {
    if (slots_.empty()) return -1;
    const uint64_t hash = text_code_hash(text);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const TextHead head(text);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.code < 0) return -1;
      // The tag settles nearly every mismatch, however long a prefix the
      // texts share; texts of up to 16 bytes are then compared with the
      // copy of their bytes in the slot, without reaching for the text
      // itself (far away in a long column, and out of cache).
      if (slot.tag != tag || slot.text.size() != text.size() || !(slot.head == head)) continue;
      if (text.size() <= 16 || std::memcmp(slot.text.data() + 16, text.data() + 16, text.size() - 16) == 0)
        return slot.code;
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
    uint32_t tag = 0;  // the hash's high half
    TextHead head{std::string_view()};
  };

  void place(std::string_view text, int64_t code) {
    const uint64_t hash = text_code_hash(text);
    size_t at = hash & mask_;
    while (slots_[at].code >= 0) at = (at + 1) & mask_;
    slots_[at] = Slot{text, code, static_cast<uint32_t>(hash >> 32), TextHead(text)};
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
