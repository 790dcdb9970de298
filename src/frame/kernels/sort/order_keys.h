// Order keys: each fixed-width value as an unsigned integer whose order is
// the values' order, so that sorting values sorts keys.
//
// Two kinds of key for floats. A value key keeps the value's bits (the
// value comes back from it exactly) and orders by the IEEE total order
// turned so that every NaN, whatever its sign, lies above +inf: a sort of
// values puts NaN last. A row key is for sorts that keep equal values in
// their input order: -0.0 and 0.0 take one key, and so do all NaNs (above
// +inf); it does not give the value back.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace brumo::frame::sorting {

// The unsigned key type of a value type: 32 bits for values up to 32 bits
// wide, 64 bits beyond.
template <class C>
using KeyOf = std::conditional_t<(sizeof(C) <= 4), uint32_t, uint64_t>;

// Bits a key of C uses.
template <class C>
constexpr int key_bits() {
  return static_cast<int>(sizeof(C) * 8);
}

namespace detail {

template <class C>
using Bits = std::conditional_t<sizeof(C) == 4, uint32_t, uint64_t>;

// The IEEE total order as an unsigned key, rotated down by the number of
// negative NaN patterns so that those wrap around to the very top.
template <class F>
constexpr Bits<F> negative_nans() {
  return (Bits<F>{1} << (std::numeric_limits<F>::digits - 1)) - 1;
}

}  // namespace detail

template <class C>
[[gnu::always_inline]] inline KeyOf<C> value_key(C v) {
  if constexpr (std::is_floating_point_v<C>) {
    using B = detail::Bits<C>;
    B bits;
    std::memcpy(&bits, &v, sizeof bits);
    constexpr B sign = B{1} << (sizeof(B) * 8 - 1);
    const B total = (bits & sign) ? static_cast<B>(~bits) : static_cast<B>(bits | sign);
    return static_cast<KeyOf<C>>(static_cast<B>(total - detail::negative_nans<C>()));
  } else if constexpr (std::is_signed_v<C>) {
    using U = std::make_unsigned_t<C>;
    return static_cast<KeyOf<C>>(static_cast<U>(static_cast<U>(v) ^ (U{1} << (sizeof(C) * 8 - 1))));
  } else if constexpr (std::is_same_v<C, bool>) {
    return v ? 1u : 0u;
  } else {
    return static_cast<KeyOf<C>>(v);
  }
}

template <class C>
[[gnu::always_inline]] inline C from_value_key(KeyOf<C> key) {
  if constexpr (std::is_floating_point_v<C>) {
    using B = detail::Bits<C>;
    constexpr B sign = B{1} << (sizeof(B) * 8 - 1);
    const B total = static_cast<B>(static_cast<B>(key) + detail::negative_nans<C>());
    const B bits = (total & sign) ? static_cast<B>(total & ~sign) : static_cast<B>(~total);
    C v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  } else if constexpr (std::is_signed_v<C>) {
    using U = std::make_unsigned_t<C>;
    return static_cast<C>(static_cast<U>(static_cast<U>(key) ^ (U{1} << (sizeof(C) * 8 - 1))));
  } else {
    return static_cast<C>(key);
  }
}

template <class C>
[[gnu::always_inline]] inline KeyOf<C> row_key(C v) {
  if constexpr (std::is_floating_point_v<C>) {
    if (v != v) return std::numeric_limits<KeyOf<C>>::max();
    return value_key<C>(v == 0 ? C{0} : v);
  } else {
    return value_key<C>(v);
  }
}

}  // namespace brumo::frame::sorting
