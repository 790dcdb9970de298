#include "frame/kernels/floor_div_kernels.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cmath>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"

namespace brumo::frame {
namespace {

template <typename T>
T floor_div_int(T a, T b) {
  if constexpr (std::is_signed_v<T>) {
    using U = std::make_unsigned_t<T>;
    // The most negative value divided by -1 wraps to itself, as the
    // language's integers wrap; the division itself would trap.
    if (b == -1) return static_cast<T>(static_cast<U>(0) - static_cast<U>(a));
    T q = static_cast<T>(a / b);
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
  } else {
    return static_cast<T>(a / b);
  }
}

// Division of 64-bit values by one divisor without a division
// instruction per element: the round-up multiply-and-shift method, exact
// for every dividend.
struct UnsignedDivisor {
  uint64_t divisor = 1;
  uint64_t magic = 0;
  int shift = 0;

  explicit UnsignedDivisor(uint64_t d) : divisor(d) {
    if (d <= 1) return;
    shift = 64 - __builtin_clzll(d - 1);
    uint64_t high = shift == 64 ? static_cast<uint64_t>(0) - d : (static_cast<uint64_t>(1) << shift) - d;
    magic = static_cast<uint64_t>((static_cast<unsigned __int128>(high) << 64) / d) + 1;
  }

  uint64_t quotient(uint64_t u) const {
    if (divisor == 1) return u;
    auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(magic) * u) >> 64);
    return (t + ((u - t) >> 1)) >> (shift - 1);
  }
};

}  // namespace

Result<std::shared_ptr<arrow::Array>> floor_div_i64_by(const arrow::Int64Array& values, int64_t d) {
  const int64_t n = values.length();
  FRAME_ASSIGN_OR_RETURN(auto buffer, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t))));
  auto* out = reinterpret_cast<int64_t*>(buffer->mutable_data());
  const int64_t* in = values.raw_values();
  const bool d_negative = d < 0;
  const uint64_t ad = d_negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const UnsignedDivisor div(ad);
  // Signs are all-ones masks, so random signs cost no mispredicted branch.
  const uint64_t d_mask = d_negative ? ~static_cast<uint64_t>(0) : 0;
  // floor(a / d) = floor(s / |d|) with s = a, or -a when d < 0. For s
  // within +-2^62 (nearly every dividend), s shifted up by a multiple of |d|
  // (k |d|, at least 2^62 and below 2^62 + |d| <= 2^62 + 2^63) is a
  // non-negative value below 2^64 whose unsigned quotient, less k, is the
  // floor: one quotient and no sign fix-up.
  constexpr uint64_t kReach = static_cast<uint64_t>(1) << 62;
  const uint64_t k = (kReach + ad - 1) / ad;
  const uint64_t bias = k * ad;
  for (int64_t i = 0; i < n; ++i) {
    const auto a = static_cast<uint64_t>(in[i]);
    const uint64_t s = (a ^ d_mask) - d_mask;
    if (s + kReach < 2 * kReach) [[likely]] {
      out[i] = static_cast<int64_t>(div.quotient(s + bias) - k);
      continue;
    }
    const uint64_t a_mask = static_cast<uint64_t>(static_cast<int64_t>(a) >> 63);
    const uint64_t ua = (a ^ a_mask) - a_mask;
    const uint64_t q = div.quotient(ua);
    const uint64_t inexact = static_cast<uint64_t>(ua != q * ad);
    const uint64_t opposite = a_mask ^ d_mask;
    // Opposite signs negate the quotient and round an inexact one down.
    out[i] = static_cast<int64_t>(((q ^ opposite) - opposite) - (inexact & opposite));
  }
  // Nulls stay where they were; a non-zero divisor adds none.
  auto data = values.data()->Copy();
  data->buffers = {values.null_count() ? values.null_bitmap() : nullptr, std::shared_ptr<arrow::Buffer>(std::move(buffer))};
  data->offset = 0;
  if (values.offset() != 0 && values.null_count() != 0) {
    FRAME_ASSIGN_OR_RETURN(data->buffers[0],
                           arrow::internal::CopyBitmap(arrow::default_memory_pool(), values.null_bitmap_data(),
                                                       values.offset(), n));
  }
  return arrow::MakeArray(data);
}

namespace {

template <typename ArrowType>
Result<std::shared_ptr<arrow::Array>> floor_div_arrays(const arrow::Datum& left, const arrow::Datum& right,
                                                       int64_t length) {
  using T = typename ArrowType::c_type;
  using ScalarT = typename arrow::TypeTraits<ArrowType>::ScalarType;
  using ArrayT = typename arrow::TypeTraits<ArrowType>::ArrayType;
  // Each side is either a contiguous array (a column of no chunks, as a
  // filter that kept no row leaves, is an empty one) or one broadcast value.
  std::shared_ptr<arrow::Array> la, ra;
  T lv{}, rv{};
  bool l_null = false, r_null = false;
  if (left.is_scalar()) {
    l_null = !left.scalar()->is_valid;
    if (!l_null) lv = static_cast<const ScalarT&>(*left.scalar()).value;
  } else {
    BRUMO_ASSIGN_OR_RETURN(la, Series("", left.chunked_array()).combined());
  }
  if (right.is_scalar()) {
    r_null = !right.scalar()->is_valid;
    if (!r_null) rv = static_cast<const ScalarT&>(*right.scalar()).value;
  } else {
    BRUMO_ASSIGN_OR_RETURN(ra, Series("", right.chunked_array()).combined());
  }
  const T* lp = la ? static_cast<const ArrayT&>(*la).raw_values() : nullptr;
  const T* rp = ra ? static_cast<const ArrayT&>(*ra).raw_values() : nullptr;

  FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(T))));
  FRAME_ASSIGN_OR_RETURN(auto bitmap, arrow::AllocateBitmap(length));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  uint8_t* valid = bitmap->mutable_data();
  int64_t nulls = 0;
  for (int64_t i = 0; i < length; ++i) {
    bool ok = !(la ? la->IsNull(i) : l_null) && !(ra ? ra->IsNull(i) : r_null);
    T a = lp ? lp[i] : lv;
    T b = rp ? rp[i] : rv;
    if constexpr (std::is_integral_v<T>) {
      if (b == 0) ok = false;
      out[i] = ok ? floor_div_int<T>(a, b) : T{};
    } else {
      out[i] = std::floor(a / b);
    }
    arrow::bit_util::SetBitTo(valid, i, ok);
    nulls += ok ? 0 : 1;
  }
  auto data = arrow::ArrayData::Make(arrow::TypeTraits<ArrowType>::type_singleton(), length,
                                     {nulls ? std::shared_ptr<arrow::Buffer>(std::move(bitmap)) : nullptr,
                                      std::shared_ptr<arrow::Buffer>(std::move(values))},
                                     nulls);
  return arrow::MakeArray(data);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> floor_div_columns(const arrow::Datum& left, const arrow::Datum& right,
                                                        int64_t length) {
  using Out = Result<std::shared_ptr<arrow::Array>>;
  const auto& type = left.type();
  return visit_numeric(
      type->id(), [&]<typename T>() -> Out { return floor_div_arrays<T>(left, right, length); },
      [&]() -> Out { return BrumoErr::Err("floor division is not supported for '" + type->ToString() + "'"); });
}

}  // namespace brumo::frame
