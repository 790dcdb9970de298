// OrderedMap: a map from text keys that keeps insertion order. Inserting
// under an existing key replaces the value in place; a new key goes last.
// Header-only and templated so it can hold the value type recursively.
//
// The keys and their hash index live apart from the values, in a block
// that copies of the map share until one of them adds or removes a key.
// Copying a map therefore copies only its values, and changing the value of
// a key a copy already has never touches the keys. The index is one flat
// array probed linearly, so copying the key block is a copy of the key texts
// plus one block of memory, with no allocation per entry.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sole_owner.h"

namespace brumo {

template <typename V>
class OrderedMap {
 public:
  // An entry as iteration shows it: the key and the value in place.
  using Entry = std::pair<const std::string&, const V&>;

  class const_iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;

    const_iterator() = default;
    const_iterator(const OrderedMap* map, size_t pos) : map_(map), pos_(pos) {}

    Entry operator*() const { return Entry(map_->key_at(pos_), map_->value_at(pos_)); }
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++() {
      ++pos_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++pos_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return pos_ == other.pos_; }

   private:
    const OrderedMap* map_ = nullptr;
    size_t pos_ = 0;
  };

  OrderedMap() = default;
  // A copy keeps room for as many values as the index has room for keys,
  // as the index itself does: adding a key to a fresh copy then moves
  // none of the values.
  OrderedMap(const OrderedMap& other) : keys_(other.keys_) {
    values_.reserve(other.keys_ ? std::max(other.keys_->capacity(), other.size()) : 0);
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      OrderedMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // Entries in insertion order.
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  const std::string& key_at(size_t pos) const { return keys_->names[pos]; }
  const V& value_at(size_t pos) const { return values_[pos]; }
  V& value_at(size_t pos) { return values_[pos]; }
  const V& front() const { return values_.front(); }
  const V& back() const { return values_.back(); }

  const V* find(std::string_view key) const {
    const size_t pos = position(key);
    return pos == kAbsent ? nullptr : &values_[pos];
  }
  V* find(std::string_view key) {
    const size_t pos = position(key);
    return pos == kAbsent ? nullptr : &values_[pos];
  }
  bool contains(std::string_view key) const { return position(key) != kAbsent; }

  void reserve(size_t n) {
    if (n == 0) return;
    values_.reserve(n);
    Keys& keys = own_keys();
    keys.names.reserve(n);
    if (n > keys.capacity()) keys.rebuild(n);
  }

  void insert(std::string key, V value) {
    const uint64_t hash = hash_of(key);
    const size_t pos = position(key, hash);
    if (pos != kAbsent) {
      values_[pos] = std::move(value);
      return;
    }
    Keys& keys = own_keys();
    keys.add(std::move(key), hash);
    values_.push_back(std::move(value));
  }

  // Removes a key; later entries keep their relative order.
  bool erase(std::string_view key) {
    const size_t pos = position(key);
    if (pos == kAbsent) return false;
    Keys& keys = own_keys();
    keys.names.erase(keys.names.begin() + static_cast<std::ptrdiff_t>(pos));
    keys.rebuild(keys.names.size());
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
  }

  // Entry order is not compared (two maps with the same entries are equal).
  template <typename Eq>
  bool equals(const OrderedMap& other, Eq&& value_eq) const {
    if (size() != other.size()) return false;
    const bool same_keys = keys_ == other.keys_;
    for (size_t i = 0; i < size(); ++i) {
      const V* theirs = same_keys ? &other.values_[i] : other.find(key_at(i));
      if (theirs == nullptr || !value_eq(values_[i], *theirs)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  // Keys are mostly short names: eight bytes at a time, inline, then a
  // final mix that spreads every bit over the low bits that place a key
  // and the high half a slot keeps.
  static uint64_t hash_of(std::string_view key) {
    constexpr uint64_t kMul = 0xbf58476d1ce4e5b9ull;
    uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
    const char* p = key.data();
    size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * kMul;
      h ^= h >> 31;
    }
    if (n > 0) {
      uint64_t word = 0;
      for (size_t i = 0; i < n; ++i) word |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      h = (h ^ word) * kMul;
      h ^= h >> 31;
    }
    h ^= h >> 30;
    h *= kMul;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
  }

  // The key texts in order and an open-addressed index over them. A slot
  // holds the high half of the key's hash and its position plus one (zero:
  // empty), so a probe compares texts only when the hashes agree.
  struct Keys {
    std::vector<std::string> names;
    std::vector<uint64_t> slots;

    Keys() = default;
    // A copy keeps the room the index has, as OrderedMap's copy does.
    Keys(const Keys& other) : slots(other.slots) {
      names.reserve(std::max(capacity(), other.names.size()));
      names.insert(names.end(), other.names.begin(), other.names.end());
    }

    static uint64_t slot_of(uint64_t hash, size_t pos) { return (hash & ~uint64_t{0xffffffff}) | (pos + 1); }

    // Entries the index holds before it grows: two thirds of its slots.
    size_t capacity() const { return slots.size() / 3 * 2; }

    size_t find(std::string_view key, uint64_t hash) const {
      if (slots.empty()) return kAbsent;
      const size_t mask = slots.size() - 1;
      const uint64_t tag = hash & ~uint64_t{0xffffffff};
      for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots[i];
        if (slot == 0) return kAbsent;
        if ((slot & ~uint64_t{0xffffffff}) == tag) {
          const size_t pos = static_cast<size_t>(slot & 0xffffffff) - 1;
          if (names[pos] == key) return pos;
        }
      }
    }

    void place(uint64_t hash, size_t pos) {
      const size_t mask = slots.size() - 1;
      size_t i = static_cast<size_t>(hash) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slot_of(hash, pos);
    }

    // A fresh index with room for n entries, over the current names.
    void rebuild(size_t n) {
      size_t count = 8;
      while (count / 3 * 2 < n) count *= 2;
      slots.assign(count, 0);
      for (size_t pos = 0; pos < names.size(); ++pos) place(hash_of(names[pos]), pos);
    }

    void add(std::string key, uint64_t hash) {
      // Positions are kept in 32 bits of a slot.
      if (names.size() >= 0xfffffffe) std::abort();
      if (names.size() + 1 > capacity()) rebuild(names.size() + 1 > 4 ? (names.size() + 1) * 2 : 4);
      place(hash, names.size());
      names.push_back(std::move(key));
    }
  };

  size_t position(std::string_view key) const { return keys_ ? keys_->find(key, hash_of(key)) : kAbsent; }
  size_t position(std::string_view key, uint64_t hash) const { return keys_ ? keys_->find(key, hash) : kAbsent; }

  // The key block made private to this map, for adding or removing a key.
  Keys& own_keys() {
    // A sole owner: what another map's thread read before letting go
    // happens before the change made here.
    if (!keys_)
      keys_ = std::make_shared<Keys>();
    else if (!sole_owner(keys_))
      keys_ = std::make_shared<Keys>(std::as_const(*keys_));
    return *keys_;
  }

  std::shared_ptr<Keys> keys_;
  std::vector<V> values_;
};

}  // namespace brumo
