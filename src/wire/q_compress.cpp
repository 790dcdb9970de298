/*
 * The stream is made of groups: one flag byte, then up to eight items, each a literal byte or a
 * two-byte reference to an earlier position. A reference carries only the XOR of a byte pair and
 * an extra length, never the position. Both functions therefore rebuild the same table as they go,
 * and must add its entries in the same order and at the same moments.
 */
#include "wire/q_compress.h"

#include <algorithm>
#include <cstring>

#include "wire/le_bytes.h"

namespace brumo::wire {

std::vector<uint8_t> q_compress(std::vector<uint8_t> message, uint64_t threshold) {
  const uint64_t n = message.size();
  // Below 34 bytes the give-up limit would be negative; messages of 4 GiB
  // or more do not fit the 32-bit header this writer produces.
  if (n < threshold || n < 34 || n > UINT32_MAX) return message;
  const uint8_t* in = message.data();
  const uint64_t budget = n / 2;
  std::vector<uint8_t> out(budget, 0);
  out[2] = 1;
  std::memcpy(out.data() + 8, in + 4, 4);
  uint64_t d = 12;
  uint64_t table[256] = {};
  uint64_t i = 8;
  uint64_t c = d;
  uint8_t f = 0;
  uint8_t b = 0;
  uint64_t s0 = 0;
  uint8_t h0 = 0;
  while (i < n) {
    if (b == 0) {
      // A full group takes at most 17 bytes, one of flags and eight references of two, so this one
      // check covers every write up to the next flag byte. The n < 34 test above keeps the
      // subtraction from going below zero.
      if (d > budget - 17) return message;
      out[c] = f;
      c = d++;
      b = 1;
      f = 0;
    }
    uint8_t h = 0;
    uint64_t p = 0;
    bool match = false;
    if (i + 2 < n) {
      h = in[i] ^ in[i + 1];
      p = table[h];
      match = p != 0 && in[p] == in[i];
    }
    // Entered one step late, because the decoder knows this pair only after reading its second
    // byte.
    if (s0 != 0) table[h0] = s0;
    if (!match) {
      out[d++] = in[i];
      s0 = i;
      h0 = h;
      ++i;
    } else {
      table[h] = i;
      uint64_t k = i + 2;
      // Two bytes already match and the length byte can add 255 more, 257 in all.
      const uint64_t limit = std::min(i + 257, n);
      while (k < limit && in[p + (k - i)] == in[k]) ++k;
      out[d] = h;
      out[d + 1] = static_cast<uint8_t>(k - i - 2);
      d += 2;
      f |= b;
      s0 = 0;
      i = k;
    }
    b = static_cast<uint8_t>(b << 1);
  }
  out[c] = f;
  out[0] = in[0];
  out[1] = in[1];
  store_le(out.data() + 4, static_cast<uint32_t>(d));
  out.resize(d);
  return out;
}

Status q_decompress(std::span<const uint8_t> source, std::span<uint8_t> target, uint64_t start) {
  auto ran_out = [] { return BrumoErr::DeserializationErr("q compressed message: stream ends early"); };
  const uint64_t size = source.size();
  const uint64_t length = target.size();
  uint64_t table[256] = {};
  uint64_t r = start;
  uint64_t s = 0;
  uint64_t q = 0;
  uint8_t b = 0;
  uint8_t f = 0;
  uint8_t* t = target.data();
  while (s < length) {
    if (b == 0) {
      if (r >= size) return ran_out();
      f = source[r++];
      b = 1;
    }
    uint64_t extra = 0;
    bool reference = (f & b) != 0;
    if (reference) {
      if (size - std::min(r, size) < 2) return ran_out();
      const uint8_t h = source[r];
      extra = source[r + 1];
      r += 2;
      if (length - s < 2 + extra)
        return BrumoErr::DeserializationErr("q compressed message: a reference runs past the announced length");
      const uint64_t p = table[h];
      t[s] = t[p];
      t[s + 1] = t[p + 1];
      s += 2;
      // Byte by byte: the reference may overlap what it produces.
      for (uint64_t m = 0; m < extra; ++m) t[s + m] = t[p + 2 + m];
    } else {
      if (r >= size) return ran_out();
      t[s++] = source[r++];
    }
    while (q + 1 < s) {
      table[t[q] ^ t[q + 1]] = q;
      ++q;
    }
    if (reference) {
      // Pairs in the copied tail are left out of the table, as the compressor adds only a
      // reference's first pair.
      s += extra;
      q = s;
    }
    b = static_cast<uint8_t>(b << 1);
  }
  return {};
}

}  // namespace brumo::wire
