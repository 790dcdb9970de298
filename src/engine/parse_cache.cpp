/*
 * Keeps parsed sources in a list ordered by use, with a hash index whose keys are views into the
 * list's own strings. Hits are moved to the front by splice, which leaves iterators and views
 * valid; get, put and size share one mutex.
 */
#include "engine/parse_cache.h"

namespace brumo {

size_t ParseCache::KeyHash::operator()(const Key& k) const {
  const size_t a = std::hash<std::string_view>{}(k.path);
  const size_t b = std::hash<std::string_view>{}(k.text);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Capacity 0 becomes 1, so put never evicts from an empty list.
ParseCache::ParseCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) { index_.reserve(capacity_ + 1); }

std::optional<ParsedSource> ParseCache::get(const std::string& path, const std::string& text) {
  std::lock_guard guard(lock_);
  auto it = index_.find(Key{path, text});
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->parsed;
}

void ParseCache::put(const std::string& path, const std::string& text, ParsedSource parsed) {
  std::lock_guard guard(lock_);
  auto it = index_.find(Key{path, text});
  if (it != index_.end()) {
    it->second->parsed = std::move(parsed);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (order_.size() >= capacity_) {
    const Entry& last = order_.back();
    // The index entry goes first: its key views strings that pop_back frees.
    index_.erase(Key{last.path, last.text});
    order_.pop_back();
  }
  order_.push_front(Entry{path, text, std::move(parsed)});
  const Entry& front = order_.front();
  // The key must view the stored entry, not the arguments, which may not outlive the call.
  index_.emplace(Key{front.path, front.text}, order_.begin());
}

size_t ParseCache::size() const {
  std::lock_guard guard(lock_);
  return order_.size();
}

}  // namespace brumo
