/*
 * Compares a chunk of numbers with another chunk or a single scalar and packs the answers into a
 * boolean Arrow array. compare_numeric_chunk picks the C type; compare_chunk allocates the bitmap,
 * turns a left-hand scalar into the mirrored operator and carries over left's validity.
 * compare_bits then fills the bits: for int64 and double on an AVX2 machine the vector kernel
 * writes the whole bytes, and the plain loop continues from the element where it stopped.
 */
#include "frame/kernels/compare_kernels.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <immintrin.h>

#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"

namespace brumo::frame {
namespace {

// AVX2 kernels: four 64-bit lanes compared at once, their sign bits
// gathered straight into result bits. Chosen at run time when the CPU has
// AVX2; the plain loop below serves everywhere else.
enum class Lanes { I64, F64 };

template <CompareOp Op>
__attribute__((target("avx2"))) int compare_lanes_i64(__m256i x, __m256i y) {
  // AVX2 has equal and signed greater-than for 64-bit integer lanes but no less-than, so Lt is
  // computed as y > x.
  __m256i r = Op == CompareOp::Eq ? _mm256_cmpeq_epi64(x, y) : Op == CompareOp::Gt ? _mm256_cmpgt_epi64(x, y)
                                                                                    : _mm256_cmpgt_epi64(y, x);
  // A true lane is all ones and a false one all zeros, so its sign bit is the answer, and lane k
  // lands in bit k: x = {1, 5, 3, 7} > y = {3, 3, 3, 3} gives 0b1010.
  return _mm256_movemask_pd(_mm256_castsi256_pd(r));
}

template <CompareOp Op>
__attribute__((target("avx2"))) int compare_lanes_f64(__m256d x, __m256d y) {
  // Ordered predicates make a comparison with NaN false, as ==, < and > do in the plain loop.
  constexpr int pred = Op == CompareOp::Eq ? _CMP_EQ_OQ : Op == CompareOp::Gt ? _CMP_GT_OQ : _CMP_LT_OQ;
  return _mm256_movemask_pd(_mm256_cmp_pd(x, y, pred));
}

// Whole bytes of results (8 elements each); returns how many elements
// were written.
template <CompareOp Op, typename T>
__attribute__((target("avx2"))) int64_t compare_avx2(const T* a, const T* b, T scalar, int64_t n, uint8_t* out) {
  // With n = 19 this is 2 bytes: 16 elements are done here and the caller's loop takes 16 to 18.
  const int64_t bytes = n / 8;
  for (int64_t k = 0; k < bytes; ++k) {
    const T* pa = a + k * 8;
    int bits;
    if constexpr (std::is_same_v<T, int64_t>) {
      __m256i s = _mm256_set1_epi64x(scalar);
      __m256i y0 = b ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k * 8)) : s;
      __m256i y1 = b ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k * 8 + 4)) : s;
      // Elements 0 to 3 fill the low half of the byte and 4 to 7 the high half, which is Arrow's
      // least-significant-bit-first order.
      bits = compare_lanes_i64<Op>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa)), y0) |
             (compare_lanes_i64<Op>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + 4)), y1) << 4);
    } else {
      __m256d s = _mm256_set1_pd(scalar);
      __m256d y0 = b ? _mm256_loadu_pd(b + k * 8) : s;
      __m256d y1 = b ? _mm256_loadu_pd(b + k * 8 + 4) : s;
      bits = compare_lanes_f64<Op>(_mm256_loadu_pd(pa), y0) | (compare_lanes_f64<Op>(_mm256_loadu_pd(pa + 4), y1) << 4);
    }
    out[k] = static_cast<uint8_t>(bits);
  }
  return bytes * 8;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// op selects the vector kernel and cmp does the tail, so both have to express the same comparison.
template <typename T, typename Cmp>
void compare_bits(const T* a, const T* b, T scalar, int64_t n, uint8_t* out, Cmp cmp, CompareOp op) {
  int64_t done = 0;
  if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
    if (has_avx2()) {
      switch (op) {
        case CompareOp::Eq: done = compare_avx2<CompareOp::Eq>(a, b, scalar, n, out); break;
        case CompareOp::Lt: done = compare_avx2<CompareOp::Lt>(a, b, scalar, n, out); break;
        case CompareOp::Gt: done = compare_avx2<CompareOp::Gt>(a, b, scalar, n, out); break;
      }
    }
  }
  for (int64_t i = done; i < n; ++i) arrow::bit_util::SetBitTo(out, i, cmp(a[i], b ? b[i] : scalar));
}

template <typename ArrowType>
Result<std::shared_ptr<arrow::Array>> compare_chunk(const arrow::Array& left, const arrow::Array* right,
                                                    const arrow::Scalar* scalar, bool scalar_left, CompareOp op) {
  using T = typename ArrowType::c_type;
  using ArrayT = typename arrow::TypeTraits<ArrowType>::ArrayType;
  using ScalarT = typename arrow::TypeTraits<ArrowType>::ScalarType;
  const int64_t n = left.length();
  FRAME_ASSIGN_OR_RETURN(auto bits, arrow::AllocateBitmap(n));
  // raw_values already includes the array's offset, so a sliced chunk is indexed from 0 here.
  const T* a = static_cast<const ArrayT&>(left).raw_values();
  const T* b = right ? static_cast<const ArrayT*>(right)->raw_values() : nullptr;
  const T s = scalar ? static_cast<const ScalarT&>(*scalar).value : T{};
  uint8_t* out = bits->mutable_data();
  // A scalar on the left flips the order of the comparison.
  CompareOp eff = op;
  // 5 < x is evaluated as x > 5; Eq is symmetric and stays.
  if (scalar_left && op != CompareOp::Eq) eff = op == CompareOp::Lt ? CompareOp::Gt : CompareOp::Lt;
  switch (eff) {
    case CompareOp::Eq: compare_bits(a, b, s, n, out, [](T x, T y) { return x == y; }, eff); break;
    case CompareOp::Lt: compare_bits(a, b, s, n, out, [](T x, T y) { return x < y; }, eff); break;
    case CompareOp::Gt: compare_bits(a, b, s, n, out, [](T x, T y) { return x > y; }, eff); break;
  }
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = left.null_count();
  if (nulls != 0) {
    // CopyBitmap moves left's bits down to position 0, because the new array has offset 0.
    FRAME_ASSIGN_OR_RETURN(validity, arrow::internal::CopyBitmap(arrow::default_memory_pool(), left.null_bitmap_data(),
                                                                 left.offset(), n));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), n, {validity, std::shared_ptr<arrow::Buffer>(std::move(bits))}, nulls));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> compare_numeric_chunk(const arrow::Array& left, const arrow::Array* right,
                                                            const arrow::Scalar* scalar, bool scalar_left,
                                                            CompareOp op) {
  using Out = Result<std::shared_ptr<arrow::Array>>;
  return visit_numeric(
      left.type_id(), [&]<typename T>() -> Out { return compare_chunk<T>(left, right, scalar, scalar_left, op); },
      []() -> Out { return std::shared_ptr<arrow::Array>(); });
}

}  // namespace brumo::frame
