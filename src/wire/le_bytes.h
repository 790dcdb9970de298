// Little-endian integers and floats in byte buffers: appending to a growing
// buffer, writing at a fixed place, and reading from an unaligned place.
// Every wire format of the engine is little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace brumo::wire {

using Bytes = std::vector<uint8_t>;

// The machine is little-endian (checked at compile time), so a plain copy
// of the object representation is the wire form.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire code assumes a little-endian machine");

template <typename T>
inline void put_le(Bytes& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

template <typename T>
inline void store_le(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

template <typename T>
inline T load_le(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

inline void put_bytes(Bytes& out, const void* data, size_t n) {
  if (n == 0) return;
  const size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, data, n);
}

inline void put_text(Bytes& out, std::string_view text) { put_bytes(out, text.data(), text.size()); }

// One past the n-th zero byte of [data, data + size), or size + 1 when there
// are fewer: zero bytes are counted a word at a time, which is what makes
// measuring a long symbol vector cheap.
inline size_t after_nth_zero(const uint8_t* data, size_t size, uint64_t n) {
  if (n == 0) return 0;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    // 0x80 in exactly the bytes that are zero.
    const uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
    // One bit per zero byte, summed by a multiply: no popcount instruction
    // is assumed of the machine.
    const uint64_t count = ((zeros >> 7) * 0x0101010101010101ull) >> 56;
    if (count >= n) break;
    n -= count;
  }
  for (; at < size; ++at)
    if (data[at] == 0 && --n == 0) return at + 1;
  return size + 1;
}

// Zero bytes up to the next multiple of 8 (0 to 7 of them).
inline size_t fill_to_8(size_t n) { return (8 - n % 8) % 8; }

// n rounded up to a multiple of 8, or false when that overflows.
inline bool round_up_8(uint64_t n, uint64_t& out) {
  if (n > UINT64_MAX - 7) return false;
  out = (n + 7) & ~uint64_t{7};
  return true;
}

}  // namespace brumo::wire
