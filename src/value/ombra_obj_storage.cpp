// Copy, move and destruction of the non-plain variants of OmbraObj: one
// table of functions per operation, indexed by kind. The plain variants
// never reach here (the header handles them inline).
#include <array>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

template <Kind K>
constexpr bool plain_payload_fits() {
  using P = Payload<K>;
  return !value_detail::is_plain(K) || (std::is_trivially_copyable_v<P> && sizeof(P) <= 8);
}

template <size_t... I>
constexpr bool all_plain_payloads_fit(std::index_sequence<I...>) {
  return (plain_payload_fits<static_cast<Kind>(I)>() && ...);
}
static_assert(all_plain_payloads_fit(std::make_index_sequence<kKindCount>{}),
              "a plain variant's payload must be a trivially copyable word");

using CopyFn = void (*)(void* dst, const void* src);
using MoveFn = void (*)(void* dst, void* src) noexcept;
using DestroyFn = void (*)(void* p) noexcept;

template <Kind K>
using Stored = value_detail::Stored<K>;

template <Kind K>
void copy_payload(void* dst, const void* src) {
  ::new (dst) Stored<K>(*std::launder(static_cast<const Stored<K>*>(src)));
}
template <Kind K>
void move_payload(void* dst, void* src) noexcept {
  ::new (dst) Stored<K>(std::move(*std::launder(static_cast<Stored<K>*>(src))));
}
template <Kind K>
void destroy_payload(void* p) noexcept {
  std::launder(static_cast<Stored<K>*>(p))->~Stored<K>();
}

template <size_t... I>
constexpr auto copy_table(std::index_sequence<I...>) {
  return std::array<CopyFn, sizeof...(I)>{&copy_payload<static_cast<Kind>(I)>...};
}
template <size_t... I>
constexpr auto move_table(std::index_sequence<I...>) {
  return std::array<MoveFn, sizeof...(I)>{&move_payload<static_cast<Kind>(I)>...};
}
template <size_t... I>
constexpr auto destroy_table(std::index_sequence<I...>) {
  return std::array<DestroyFn, sizeof...(I)>{&destroy_payload<static_cast<Kind>(I)>...};
}

constexpr auto kCopy = copy_table(std::make_index_sequence<kKindCount>{});
constexpr auto kMove = move_table(std::make_index_sequence<kKindCount>{});
constexpr auto kDestroy = destroy_table(std::make_index_sequence<kKindCount>{});

size_t slot_of(Kind k) { return static_cast<size_t>(k); }

}  // namespace

void OmbraObj::copy_boxed(const OmbraObj& other) { kCopy[slot_of(other.kind_)](bytes_, other.bytes_); }

void OmbraObj::move_boxed(OmbraObj& other) noexcept { kMove[slot_of(other.kind_)](bytes_, other.bytes_); }

void OmbraObj::destroy_boxed() noexcept {
  if (kind_ == Kind::MixedList) return destroy_list();
  kDestroy[slot_of(kind_)](bytes_);
}

// A list nested thousands of levels deep (built by a loop such as
// x: (x; i)) would otherwise be freed by as many nested destructor calls.
// Lists held by this value alone are unlinked from their parents and freed
// one at a time; a list someone else still holds only loses a reference.
void OmbraObj::destroy_list() noexcept {
  using ListRef = Stored<Kind::MixedList>;
  auto* own = std::launder(reinterpret_cast<ListRef*>(bytes_));
  ListRef top = std::move(*own);
  own->~ListRef();
  if (!top || top.use_count() != 1) return;
  std::vector<ListRef> pending;
  pending.push_back(std::move(top));
  while (!pending.empty()) {
    ListRef list = std::move(pending.back());
    pending.pop_back();
    if (list.use_count() != 1) continue;
    for (OmbraObj& item : *list) {
      if (item.kind_ != Kind::MixedList) continue;
      auto& inner = *std::launder(reinterpret_cast<ListRef*>(item.bytes_));
      if (inner && inner.use_count() == 1) pending.push_back(std::move(inner));
    }
  }
}

void OmbraObj::assign_boxed(const OmbraObj& other) {
  // Copy before destroying: `other` may live inside our own payload.
  OmbraObj copy(other);
  move_assign_boxed(copy);
}

void OmbraObj::move_assign_boxed(OmbraObj& other) noexcept {
  // Take the payload out first for the same reason; `other` keeps its
  // variant with a moved-from payload.
  OmbraObj taken(std::move(other));
  if (!value_detail::is_plain(kind_)) destroy_boxed();
  kind_ = taken.kind_;
  move_boxed(taken);
}

}  // namespace brumo
