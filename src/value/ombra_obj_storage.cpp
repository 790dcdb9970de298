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

namespace {

// Frees a shared list or dictionary reference in place, unless it is the
// last one to a filled container, which the caller frees level by level.
template <class Ref>
[[gnu::always_inline]] inline bool release_shallow(void* bytes) {
  auto& ref = *std::launder(static_cast<Ref*>(bytes));
  if (ref && ref.use_count() == 1 && !ref->empty()) return false;
  ref.~Ref();
  return true;
}

}  // namespace

void OmbraObj::destroy_boxed() noexcept {
  // Lists and dictionaries are destroyed often (every move leaves one
  // behind), mostly moved from or still shared: those need no walk.
  if (kind_ == Kind::MixedList) {
    if (!release_shallow<Stored<Kind::MixedList>>(bytes_)) destroy_container();
    return;
  }
  if (kind_ == Kind::Dict) {
    if (!release_shallow<Stored<Kind::Dict>>(bytes_)) destroy_container();
    return;
  }
  kDestroy[slot_of(kind_)](bytes_);
}

// A list or dictionary nested thousands of levels deep (built by a loop
// such as x: (x; i)) would otherwise be freed by as many nested destructor
// calls. Containers held by this value alone are unlinked from their
// parents and freed one at a time; one someone else still holds only loses
// a reference. A chain (one container item per level) is followed without
// the pending list; only a level with several such items fills it.
namespace {

using ListRef = Stored<Kind::MixedList>;
using DictRef = Stored<Kind::Dict>;

// A container being freed: a list or a dictionary, held alone.
struct Level {
  ListRef list;
  DictRef dict;
};

// Moves v's items out into `into` when v is the only holder of a filled
// list or dictionary (what other holders' threads read of the items comes
// before they are freed); v keeps its variant with no items.
bool take_sole(Kind kind, void* bytes, Level& into) {
  if (kind == Kind::MixedList) {
    auto& ref = *std::launder(static_cast<ListRef*>(bytes));
    if (!ref || !sole_owner(ref) || ref->empty()) return false;
    into.list = std::move(ref);
    return true;
  }
  if (kind == Kind::Dict) {
    auto& ref = *std::launder(static_cast<DictRef*>(bytes));
    if (!ref || !sole_owner(ref) || ref->empty()) return false;
    into.dict = std::move(ref);
    return true;
  }
  return false;
}

}  // namespace

[[gnu::noinline]] void OmbraObj::destroy_container() noexcept {
  Level current;
  if (!take_sole(kind_, bytes_, current)) {
    kDestroy[slot_of(kind_)](bytes_);
    return;
  }
  kDestroy[slot_of(kind_)](bytes_);  // moved from: frees nothing
  std::vector<Level> pending;
  while (true) {
    // The container items held by `current` alone are taken out: the first
    // to be freed next, the others set aside. What stays frees shallowly.
    Level next;
    bool have_next = false;
    const auto take = [&](OmbraObj& item) {
      if (!value_detail::is_shared(item.kind_)) return;
      if (!have_next) {
        have_next = take_sole(item.kind_, item.bytes_, next);
        return;
      }
      Level other;
      if (take_sole(item.kind_, item.bytes_, other)) pending.push_back(std::move(other));
    };
    if (current.list) {
      for (OmbraObj& item : *current.list) take(item);
      current.list.reset();
    } else {
      auto& dict = *current.dict;
      for (size_t i = 0; i < dict.size(); ++i) take(dict.value_at(i));
      current.dict.reset();
    }
    if (have_next) {
      current = std::move(next);
    } else if (!pending.empty()) {
      current = std::move(pending.back());
      pending.pop_back();
    } else {
      return;
    }
  }
}

void OmbraObj::assign_boxed(const OmbraObj& other) {
  // Copy before destroying: `other` may live inside our own payload.
  OmbraObj copy(other);
  move_assign_boxed(copy);
}

void OmbraObj::move_assign_boxed(OmbraObj& other) noexcept {
  if (other.kind_ == Kind::MixedList) {
    // The common case of a list stored into a variable, without the
    // tables. The reference is taken out first, as below.
    Stored<Kind::MixedList> taken(std::move(*std::launder(reinterpret_cast<Stored<Kind::MixedList>*>(other.bytes_))));
    if (!value_detail::is_plain(kind_)) destroy_boxed();
    ::new (static_cast<void*>(bytes_)) Stored<Kind::MixedList>(std::move(taken));
    kind_ = Kind::MixedList;
    return;
  }
  // Take the payload out first for the same reason; `other` keeps its
  // variant with a moved-from payload.
  OmbraObj taken(std::move(other));
  if (!value_detail::is_plain(kind_)) destroy_boxed();
  kind_ = taken.kind_;
  move_boxed(taken);
}

}  // namespace brumo
