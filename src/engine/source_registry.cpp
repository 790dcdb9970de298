/*
 * Stores (path, text) pairs under ids and hands out shared entries. add() hashes the pair and,
 * under the exclusive lock, sends per-request names to the transient maps and other names to
 * kept_, where the id is the vector index. The registry owns kept entries for its whole life;
 * transient_ holds weak pointers, so such an entry dies once recent_ has dropped it and no one
 * outside holds it.
 */
#include "engine/source_registry.h"

#include <algorithm>
#include <mutex>

namespace brumo {
namespace {

size_t pair_hash(const std::string& path, const std::string& text) {
  const size_t a = std::hash<std::string>{}(path);
  const size_t b = std::hash<std::string>{}(text);
  // The mixing depends on order, so swapping path and text normally changes the hash. Collisions
  // do no harm, as same() compares the strings themselves.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

bool same(const SourceText& entry, const std::string& path, const std::string& text) {
  return entry.path == path && entry.text == text;
}

}  // namespace

bool is_transient_source_name(std::string_view path) {
  // The shortest match has 3 + 1 + 4 = 8 characters, as in "ipc7.trv". For "ipc12.trv", 9
  // characters long, the digits are the 2 from offset 3.
  if (path.size() < 8 || path.substr(0, 3) != "ipc") return false;
  const std::string_view ext = path.substr(path.size() - 4);
  if (ext != ".trv" && ext != ".bru") return false;
  const std::string_view digits = path.substr(3, path.size() - 7);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// The empty pair is indexed too, so add("", "") finds id 0 again; located_err reads id 0 as "no
// registered source".
SourceRegistry::SourceRegistry() { kept_.push_back(std::make_shared<const SourceText>()); kept_index_.emplace(pair_hash("", ""), 0); }

std::pair<size_t, std::shared_ptr<const SourceText>> SourceRegistry::add(const std::string& path,
                                                                          const std::string& text) {
  const size_t hash = pair_hash(path, text);
  // Held from the lookup to the insertion, so two threads adding the same pair cannot give it two
  // ids.
  std::unique_lock guard(lock_);
  if (is_transient_source_name(path)) {
    std::shared_ptr<const SourceText> entry;
    size_t id = add_transient(path, text, hash, entry);
    return {id, std::move(entry)};
  }
  auto [first, last] = kept_index_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (same(*kept_[it->second], path, text)) return {it->second, kept_[it->second]};
  auto entry = std::make_shared<const SourceText>(SourceText{path, text});
  const size_t id = kept_.size();
  kept_.push_back(entry);
  kept_index_.emplace(hash, id);
  return {id, std::move(entry)};
}

size_t SourceRegistry::add_transient(const std::string& path, const std::string& text, size_t hash,
                                     std::shared_ptr<const SourceText>& entry) {
  auto [first, last] = transient_index_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    auto found = transient_.find(it->second);
    if (found == transient_.end()) continue;
    // lock() takes a share first, so the entry cannot expire between the comparison and the
    // return.
    if (auto live = found->second.lock(); live && same(*live, path, text)) {
      entry = std::move(live);
      return it->second;
    }
  }
  entry = std::make_shared<const SourceText>(SourceText{path, text});
  const size_t id = next_transient_++;
  transient_.emplace(id, entry);
  transient_index_.emplace(hash, id);
  recent_.push_back(entry);
  if (recent_.size() > kRecentTransientSources) recent_.pop_front();
  if (transient_.size() >= sweep_at_) sweep_transient();
  return id;
}

// Drops forgotten entries; runs when the map has doubled since the last
// sweep, so registering stays constant time on average.
void SourceRegistry::sweep_transient() {
  for (auto it = transient_index_.begin(); it != transient_index_.end();) {
    auto found = transient_.find(it->second);
    if (found == transient_.end() || found->second.expired())
      it = transient_index_.erase(it);
    else
      ++it;
  }
  for (auto it = transient_.begin(); it != transient_.end();) {
    if (it->second.expired())
      it = transient_.erase(it);
    else
      ++it;
  }
  // With 900 survivors the next sweep comes at 1800 entries; with 100 it comes at the minimum of
  // 1024.
  sweep_at_ = std::max<size_t>(1024, transient_.size() * 2);
}

std::shared_ptr<const SourceText> SourceRegistry::find(size_t id) const {
  std::shared_lock guard(lock_);
  // Kept ids count up from 0 and transient ones from 2^48, so this comparison tells them apart.
  if (id < kept_.size()) return kept_[id];
  auto it = transient_.find(id);
  return it == transient_.end() ? nullptr : it->second.lock();
}

size_t SourceRegistry::kept_len() const {
  std::shared_lock guard(lock_);
  return kept_.size();
}

// Includes expired entries that no sweep has removed yet.
size_t SourceRegistry::transient_len() const {
  std::shared_lock guard(lock_);
  return transient_.size();
}

}  // namespace brumo
