// LocalVars: the local variables of one call. A function has few, so a
// flat list searched in order beats hashing, and its storage is taken from
// and given back to a per-thread pool, so that once the pool is warm a call
// allocates nothing for its frame.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/ombra_obj.h"

namespace brumo {

class LocalVars {
 public:
  using Entry = std::pair<std::string, OmbraObj>;

  LocalVars() = default;
  LocalVars(const LocalVars& other) : entries_(other.entries_) {}
  LocalVars(LocalVars&& other) noexcept : entries_(std::move(other.entries_)) {}
  LocalVars& operator=(const LocalVars& other) {
    if (this != &other) entries_ = other.entries_;
    return *this;
  }
  LocalVars& operator=(LocalVars&& other) noexcept {
    if (this != &other) entries_ = std::move(other.entries_);
    return *this;
  }
  ~LocalVars() { release(); }

  [[gnu::always_inline]] OmbraObj* find(std::string_view name) {
    const size_t size = name.size();
    if (size == 0) return find_empty();
    const char first = name[0];
    for (Entry& e : entries_) {
      // Length and first letter tell most names apart without a call.
      if (e.first.size() != size || e.first[0] != first) continue;
      if (size == 1 || std::memcmp(e.first.data() + 1, name.data() + 1, size - 1) == 0) return &e.second;
    }
    return nullptr;
  }
  const OmbraObj* find(std::string_view name) const { return const_cast<LocalVars*>(this)->find(name); }

  void insert_or_assign(std::string_view name, OmbraObj value) {
    if (OmbraObj* slot = find(name)) {
      *slot = std::move(value);
      return;
    }
    if (entries_.capacity() == 0) take_pooled();
    entries_.emplace_back(std::string(name), std::move(value));
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  OmbraObj* find_empty() {
    for (Entry& e : entries_)
      if (e.first.empty()) return &e.second;
    return nullptr;
  }
  void take_pooled();
  void release() noexcept;

  std::vector<Entry> entries_;
};

}  // namespace brumo
