// ParseCache: the parsed statements of the most recent 256 (path, text)
// pairs, least recently used dropped first. Entries are shared, immutable
// statement lists: every thread that hits one runs the same list without
// copying it. Only successful parses are stored.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/source_registry.h"
#include "value/eval_node.h"

namespace brumo {

inline constexpr size_t kParseCacheCapacity = 256;

// A parsed text: its statements, and the registered source they point
// into (kept alive while the statements are in use; null for text parsed
// without a name).
struct ParsedSource {
  std::shared_ptr<const NodeList> nodes;
  std::shared_ptr<const SourceText> source;
  size_t source_id = 0;
};

class ParseCache {
 public:
  explicit ParseCache(size_t capacity = kParseCacheCapacity);

  // A hit becomes the most recently used entry.
  std::optional<ParsedSource> get(const std::string& path, const std::string& text);
  // Stores or replaces; drops the least recently used entry when full.
  void put(const std::string& path, const std::string& text, ParsedSource parsed);
  size_t size() const;

 private:
  struct Entry {
    std::string path;
    std::string text;
    ParsedSource parsed;
  };
  struct Key {
    std::string_view path;
    std::string_view text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };

  mutable std::mutex lock_;
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;  // views into order_
};

}  // namespace brumo
