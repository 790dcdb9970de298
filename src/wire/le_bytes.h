// Little-endian integers and floats in byte buffers: appending to a growing
// buffer, writing at a fixed place, and reading from an unaligned place.
// Every wire format of the engine is little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bit i set when byte i of the 64 bytes at p is zero: four 16-byte
// compares where the machine has them, a byte loop elsewhere.
inline uint64_t zero_mask64(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(p[i] == 0) << i;
  return mask;
#endif
}

// The same for the first n (< 64) bytes at p.
inline uint64_t zero_mask_short(const uint8_t* p, size_t n) {
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) mask |= static_cast<uint64_t>(p[i] == 0) << i;
  return mask;
}

namespace detail {

[[gnu::always_inline]] inline size_t after_nth_zero_body(const uint8_t* data, size_t size, uint64_t n) {
  if (n == 0) return 0;
  size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    uint64_t mask = zero_mask64(data + at);
    const uint64_t count = static_cast<uint64_t>(__builtin_popcountll(mask));
    if (count < n) {
      n -= count;
      continue;
    }
    // The n-th zero is in this block: drop the n - 1 before it.
    for (uint64_t k = 1; k < n; ++k) mask &= mask - 1;
    return at + static_cast<size_t>(__builtin_ctzll(mask)) + 1;
  }
  for (; at < size; ++at)
    if (data[at] == 0 && --n == 0) return at + 1;
  return size + 1;
}

#if defined(__x86_64__)
// The same loop with the processor's population count instruction, which
// the build may not assume: it is taken only where the processor has it.
[[gnu::target("popcnt")]] inline size_t after_nth_zero_popcnt(const uint8_t* data, size_t size, uint64_t n) {
  return after_nth_zero_body(data, size, n);
}

inline bool has_popcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}
#endif

}  // namespace detail

// One past the n-th zero byte of [data, data + size), or size + 1 when there
// are fewer: zero bytes are counted 64 at a time, which is what makes
// measuring a long symbol vector cheap.
inline size_t after_nth_zero(const uint8_t* data, size_t size, uint64_t n) {
#if defined(__x86_64__)
  if (detail::has_popcnt()) return detail::after_nth_zero_popcnt(data, size, n);
#endif
  return detail::after_nth_zero_body(data, size, n);
}

namespace detail {
[[gnu::always_inline]] inline uint64_t count_zeros_body(const uint8_t* data, size_t size) {
  uint64_t count = 0;
  size_t at = 0;
  for (; at + 64 <= size; at += 64) count += static_cast<uint64_t>(std::popcount(zero_mask64(data + at)));
  return count + static_cast<uint64_t>(std::popcount(zero_mask_short(data + at, size - at)));
}
#if defined(__x86_64__)
[[gnu::target("popcnt")]] inline uint64_t count_zeros_popcnt(const uint8_t* data, size_t size) {
  return count_zeros_body(data, size);
}
#endif
}  // namespace detail

// Zero bytes in [data, data + size), counted 64 at a time (with the
// population count instruction where the processor has it: the generic
// count is a library call per word).
inline uint64_t count_zeros(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (detail::has_popcnt()) return detail::count_zeros_popcnt(data, size);
#endif
  return detail::count_zeros_body(data, size);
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
