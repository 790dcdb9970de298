// The registered sources: (path, text) pairs by id, so that errors raised
// anywhere can be shown against the text they came from. Lookups by id and
// by pair are hash lookups, never scans.
//
// Texts that peers send ("ipc<handle>.trv" / ".bru") are transient: a server
// answering millions of distinct requests must not keep them all. They get
// ids from a range of their own and live as long as something uses them (a
// running evaluation, a parse-cache entry) or while they are among the most
// recent ones; a forgotten id reads as the empty pair.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brumo {

struct SourceText {
  std::string path;
  std::string text;
};

// Ids of transient sources start here, far above any count of kept ones.
inline constexpr size_t kTransientSourceBase = size_t{1} << 48;
// Transient sources kept alive for reuse although nothing holds them.
inline constexpr size_t kRecentTransientSources = 256;

// Whether a source name is one of the per-request names of peers.
bool is_transient_source_name(std::string_view path);

class SourceRegistry {
 public:
  SourceRegistry();

  // The id of the pair (an identical live pair keeps its id) and the entry,
  // which the caller holds while it evaluates the text.
  std::pair<size_t, std::shared_ptr<const SourceText>> add(const std::string& path, const std::string& text);
  // The entry of an id, or null when the id is unknown or forgotten.
  std::shared_ptr<const SourceText> find(size_t id) const;
  // Kept (non-transient) pairs, ("", "") at index 0 included.
  size_t kept_len() const;
  size_t transient_len() const;

 private:
  size_t add_transient(const std::string& path, const std::string& text, size_t hash,
                       std::shared_ptr<const SourceText>& entry);
  void sweep_transient();

  mutable std::shared_mutex lock_;
  std::vector<std::shared_ptr<const SourceText>> kept_;
  std::unordered_multimap<size_t, size_t> kept_index_;  // hash of the pair -> id
  std::unordered_map<size_t, std::weak_ptr<const SourceText>> transient_;
  std::unordered_multimap<size_t, size_t> transient_index_;
  std::deque<std::shared_ptr<const SourceText>> recent_;
  size_t next_transient_ = kTransientSourceBase;
  size_t sweep_at_ = 1024;
};

}  // namespace brumo
