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

// Lists and dictionaries can nest without bound, so copying and freeing
// them must not recurse once per level: both walk the nested containers
// with a work list of their own instead of the call stack.

bool is_filled_container(const OmbraObj& v) {
  if (const auto* list = v.get_if<Kind::MixedList>()) return !list->empty();
  if (const auto* dict = v.get_if<Kind::Dict>()) return !dict->empty();
  return false;
}

template <typename Items>
bool holds_nested(const Items& items) {
  for (const auto& item : items) {
    if constexpr (std::is_same_v<Items, MixedList>) {
      if (is_filled_container(item)) return true;
    } else {
      if (is_filled_container(item.second)) return true;
    }
  }
  return false;
}

// The value of a dictionary's i-th entry, to change in place.
OmbraObj& entry_value(Dict& dict, size_t i) { return *dict.find(dict.entries()[i].first); }

template <typename F>
void for_each_item(OmbraObj& v, F&& f) {
  if (auto* list = v.get_if<Kind::MixedList>()) {
    for (auto& item : *list) f(item);
  } else if (auto* dict = v.get_if<Kind::Dict>()) {
    for (size_t i = 0; i < dict->size(); ++i) f(entry_value(*dict, i));
  }
}

// Moves the filled containers among v's items onto `pending`; v keeps only
// atoms, shared payloads and emptied containers, so it frees shallowly.
void take_nested(OmbraObj& v, std::vector<OmbraObj>& pending) {
  for_each_item(v, [&](OmbraObj& item) {
    if (is_filled_container(item)) pending.push_back(std::move(item));
  });
}

// Frees the nested containers of a list or dictionary one at a time,
// leaving it shallow for its own destructor.
template <typename Items>
void free_nested(Items& items) {
  if (!holds_nested(items)) return;
  std::vector<OmbraObj> pending;
  auto take = [&](OmbraObj& item) {
    if (is_filled_container(item)) pending.push_back(std::move(item));
  };
  if constexpr (std::is_same_v<Items, MixedList>) {
    for (auto& item : items) take(item);
  } else {
    for (size_t i = 0; i < items.size(); ++i) take(entry_value(items, i));
  }
  while (!pending.empty()) {
    OmbraObj current = std::move(pending.back());
    pending.pop_back();
    take_nested(current, pending);
  }
}

// A copy of a container whose filled containers are left as empty ones of
// the same kind, for copy_nested to fill.
OmbraObj placeholder_of(const OmbraObj& item) {
  if (!is_filled_container(item)) return item;
  return item.is(Kind::MixedList) ? OmbraObj::list({}) : OmbraObj::dict({});
}

MixedList shallow_items(const MixedList& list) {
  MixedList items;
  items.reserve(list.size());
  for (const auto& item : list) items.push_back(placeholder_of(item));
  return items;
}

Dict shallow_entries(const Dict& dict) {
  Dict out;
  for (const auto& [key, item] : dict) out.insert(key, placeholder_of(item));
  return out;
}

struct CopyStep {
  const OmbraObj* src;
  OmbraObj* dst;
};

// Fills the placeholders of dst, a shallow copy of src, and queues their
// own nested containers. Entries keep their positions in a copy, and no
// container changes size meanwhile, so the queued addresses stay valid.
template <typename Items>
void copy_level(const Items& src, Items& dst, std::vector<CopyStep>& pending) {
  auto fill = [&](const OmbraObj& from, OmbraObj& to) {
    if (!is_filled_container(from)) return;
    to = from.is(Kind::MixedList) ? OmbraObj::list(shallow_items(from.get<Kind::MixedList>()))
                                  : OmbraObj::dict(shallow_entries(from.get<Kind::Dict>()));
    pending.push_back({&from, &to});
  };
  if constexpr (std::is_same_v<Items, MixedList>) {
    for (size_t i = 0; i < src.size(); ++i) fill(src[i], dst[i]);
  } else {
    for (size_t i = 0; i < src.size(); ++i) fill(src.entries()[i].second, entry_value(dst, i));
  }
}

template <typename Items>
void copy_nested(const Items& src, Items& dst) {
  std::vector<CopyStep> pending;
  copy_level(src, dst, pending);
  while (!pending.empty()) {
    const CopyStep step = pending.back();
    pending.pop_back();
    if (step.src->is(Kind::MixedList))
      copy_level(step.src->get<Kind::MixedList>(), step.dst->get<Kind::MixedList>(), pending);
    else
      copy_level(step.src->get<Kind::Dict>(), step.dst->get<Kind::Dict>(), pending);
  }
}

using CopyFn = void (*)(void* dst, const void* src);
using MoveFn = void (*)(void* dst, void* src) noexcept;
using DestroyFn = void (*)(void* p) noexcept;

template <Kind K>
void copy_payload(void* dst, const void* src) {
  const auto& from = *std::launder(static_cast<const Payload<K>*>(src));
  if constexpr (K == Kind::MixedList || K == Kind::Dict) {
    if (holds_nested(from)) {
      Payload<K>* to;
      if constexpr (K == Kind::MixedList)
        to = ::new (dst) MixedList(shallow_items(from));
      else
        to = ::new (dst) Dict(shallow_entries(from));
      copy_nested(from, *to);
      return;
    }
  }
  ::new (dst) Payload<K>(from);
}
template <Kind K>
void move_payload(void* dst, void* src) noexcept {
  ::new (dst) Payload<K>(std::move(*std::launder(static_cast<Payload<K>*>(src))));
}
template <Kind K>
void destroy_payload(void* p) noexcept {
  auto* payload = std::launder(static_cast<Payload<K>*>(p));
  if constexpr (K == Kind::MixedList || K == Kind::Dict) free_nested(*payload);
  payload->~Payload<K>();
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

void OmbraObj::destroy_boxed() noexcept { kDestroy[slot_of(kind_)](bytes_); }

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
