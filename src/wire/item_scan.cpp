/*
 * A search or shift first lets an AVX2 helper take whole blocks from the front, where the
 * processor has it, and then finishes the remaining items one at a time. The helper returns the
 * index where it stopped and the scalar loop carries on from there. In the searches the helper can
 * also set `hit`, which keeps that loop from running. No alignment is needed, because the vector
 * code loads unaligned and the scalar code copies bytes. With no items the searches answer false.
 */
#include "wire/item_scan.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "wire/le_bytes.h"

namespace brumo::wire {
namespace {

#if defined(__x86_64__)
// The processor is asked once: the static is set on the first call and later calls only read it.
// Calls to the avx2-targeted functions must stay behind this test, because a processor without
// AVX2 cannot execute them.
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// Items [0, returned) looked at; `hit` set when one matched.
[[gnu::target("avx2")]] size_t avx2_any_i64(const uint8_t* p, size_t n, int64_t a, int64_t b, int64_t c, bool& hit) {
  const __m256i va = _mm256_set1_epi64x(a), vb = _mm256_set1_epi64x(b), vc = _mm256_set1_epi64x(c);
  size_t i = 0;
  // A block is four vectors of four items, whose comparisons are gathered in `acc` and tested
  // once. For n = 35 the blocks start at 0 and 16 and the function returns 32, leaving three items
  // to the caller.
  for (; i + 16 <= n; i += 16) {
    __m256i acc = _mm256_setzero_si256();
    for (size_t k = 0; k < 16; k += 4) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (i + k) * 8));
      acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_cmpeq_epi64(v, va),
                                                 _mm256_or_si256(_mm256_cmpeq_epi64(v, vb), _mm256_cmpeq_epi64(v, vc))));
    }
    if (!_mm256_testz_si256(acc, acc)) {
      hit = true;
      // This is the start of the block, not the place of the match: the caller wants only a yes or
      // no, and `hit` has already settled it.
      return i;
    }
  }
  return i;
}

[[gnu::target("avx2")]] size_t avx2_any_i32(const uint8_t* p, size_t n, int32_t a, int32_t b, int32_t c, bool& hit) {
  const __m256i va = _mm256_set1_epi32(a), vb = _mm256_set1_epi32(b), vc = _mm256_set1_epi32(c);
  size_t i = 0;
  // Eight items fit a vector here, so four vectors make a block of 32.
  for (; i + 32 <= n; i += 32) {
    __m256i acc = _mm256_setzero_si256();
    for (size_t k = 0; k < 32; k += 8) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (i + k) * 4));
      acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_cmpeq_epi32(v, va),
                                                 _mm256_or_si256(_mm256_cmpeq_epi32(v, vb), _mm256_cmpeq_epi32(v, vc))));
    }
    if (!_mm256_testz_si256(acc, acc)) {
      hit = true;
      return i;
    }
  }
  return i;
}

[[gnu::target("avx2")]] size_t avx2_any_nan_f64(const uint8_t* p, size_t n, bool& hit) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256d acc = _mm256_setzero_pd();
    for (size_t k = 0; k < 16; k += 4) {
      const __m256d v = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + k) * 8));
      // A value is unordered with itself only when it is a NaN, whatever its sign or payload bits.
      acc = _mm256_or_pd(acc, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
    }
    if (_mm256_movemask_pd(acc) != 0) {
      hit = true;
      return i;
    }
  }
  return i;
}

[[gnu::target("avx2")]] size_t avx2_any_nan_f32(const uint8_t* p, size_t n, bool& hit) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 acc = _mm256_setzero_ps();
    for (size_t k = 0; k < 32; k += 8) {
      const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(p + (i + k) * 4));
      acc = _mm256_or_ps(acc, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    }
    if (_mm256_movemask_ps(acc) != 0) {
      hit = true;
      return i;
    }
  }
  return i;
}

[[gnu::target("avx2")]] size_t avx2_add_sat_i64(uint8_t* p, size_t n, int64_t k) {
  const __m256i vk = _mm256_set1_epi64x(k);
  // v + k overflows exactly when v > INT64_MAX - k, and for k > 0 this limit cannot overflow
  // itself. With k = 10, INT64_MAX - 10 reaches INT64_MAX by plain addition, while anything larger
  // is replaced by `top`.
  const __m256i limit = _mm256_set1_epi64x(INT64_MAX - k);
  const __m256i top = _mm256_set1_epi64x(INT64_MAX);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    auto* at = reinterpret_cast<__m256i*>(p + i * 8);
    const __m256i v = _mm256_loadu_si256(at);
    const __m256i over = _mm256_cmpgt_epi64(v, limit);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_add_epi64(v, vk), top, over));
  }
  return i;
}
#endif

}  // namespace

bool any_i64_among(const uint8_t* p, size_t n, int64_t a, int64_t b, int64_t c) {
  size_t i = 0;
  bool hit = false;
#if defined(__x86_64__)
  if (has_avx2()) i = avx2_any_i64(p, n, a, b, c, hit);
#endif
  for (; i < n && !hit; ++i) {
    const int64_t v = load_le<int64_t>(p + i * 8);
    hit = v == a || v == b || v == c;
  }
  return hit;
}

bool any_i32_among(const uint8_t* p, size_t n, int32_t a, int32_t b, int32_t c) {
  size_t i = 0;
  bool hit = false;
#if defined(__x86_64__)
  if (has_avx2()) i = avx2_any_i32(p, n, a, b, c, hit);
#endif
  for (; i < n && !hit; ++i) {
    const int32_t v = load_le<int32_t>(p + i * 4);
    hit = v == a || v == b || v == c;
  }
  return hit;
}

bool any_nan_f64(const uint8_t* p, size_t n) {
  size_t i = 0;
  bool hit = false;
#if defined(__x86_64__)
  if (has_avx2()) i = avx2_any_nan_f64(p, n, hit);
#endif
  for (; i < n && !hit; ++i) hit = std::isnan(load_le<double>(p + i * 8));
  return hit;
}

bool any_nan_f32(const uint8_t* p, size_t n) {
  size_t i = 0;
  bool hit = false;
#if defined(__x86_64__)
  if (has_avx2()) i = avx2_any_nan_f32(p, n, hit);
#endif
  for (; i < n && !hit; ++i) hit = std::isnan(load_le<float>(p + i * 4));
  return hit;
}

void add_sat_i64(uint8_t* p, size_t n, int64_t k) {
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = avx2_add_sat_i64(p, n, k);
#endif
  for (; i < n; ++i) {
    const int64_t v = load_le<int64_t>(p + i * 8);
    // The limit is tested before adding, since signed overflow would be undefined here.
    store_le(p + i * 8, v > INT64_MAX - k ? INT64_MAX : v + k);
  }
}

}  // namespace brumo::wire
