// OrderedMap: a map from text keys that keeps insertion order. Inserting
// under an existing key replaces the value in place; a new key goes last.
// Header-only and templated so it can hold the value type recursively.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brumo {

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Entries in insertion order.
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  const V* find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  void insert(std::string key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
  }

  // Removes a key; later entries keep their relative order.
  bool erase(std::string_view key) {
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return false;
    size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (auto& slot : index_)
      if (slot.second > pos) --slot.second;
    return true;
  }

  // Entry order is not compared (two maps with the same entries are equal).
  template <typename Eq>
  bool equals(const OrderedMap& other, Eq&& value_eq) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
      const V* theirs = other.find(key);
      if (theirs == nullptr || !value_eq(value, *theirs)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace brumo
