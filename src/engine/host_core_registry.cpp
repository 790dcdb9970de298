// Partitioned tables, the handle table as far as the engine reads it, and
// the runtime statistics.
#include <arrow/api.h>
#include <unistd.h>

#include <cstdio>

#include "engine/host_core.h"
#include "engine/process_memory.h"
#include "net/handles/handle.h"

namespace brumo {
namespace {

// Gives access to the partitioned tables and the handle table, each under its own shared mutex,
// and gathers runtime figures into one dictionary. Readers take shared locks, while changes to the
// tables take an exclusive one. Tables are stored as shared pointers to const objects and are
// replaced whole, not edited in place. stats takes the locks one after another, so its figures may
// come from slightly different moments.
template <typename Builder, typename T>
OmbraObj named_series(const std::string& name, const std::vector<T>& values) {
  Builder builder;
  std::shared_ptr<arrow::Array> array;
  if (!builder.AppendValues(values).ok() || !builder.Finish(&array).ok()) return OmbraObj::null();
  return OmbraObj::series(frame::Series(name, array));
}

}  // namespace

// Returns a copy made while the lock is held, so later changes to the map do not affect the
// caller's object.
Result<PartitionedDataFrame> HostCore::get_par_df(const std::string& name) const {
  std::shared_lock guard(par_df_lock_);
  auto it = par_df_.find(name);
  if (it == par_df_.end()) return BrumoErr::Err("partitioned table '" + name + "' not found");
  return *it->second;
}

void HostCore::add_par_dfs(std::vector<PartitionedDataFrame> tables) {
  std::vector<std::shared_ptr<const PartitionedDataFrame>> shared;
  shared.reserve(tables.size());
  // The shared objects are built before the lock is taken, which keeps the exclusive section down
  // to the map updates.
  for (auto& t : tables) shared.push_back(std::make_shared<const PartitionedDataFrame>(std::move(t)));
  std::unique_lock guard(par_df_lock_);
  // A table with an existing name replaces the old one, and within one batch the later entry wins.
  // Tables not named in the batch stay.
  for (auto& t : shared) par_df_.insert_or_assign(t->name, t);
}

// load_par_df: walking and loading a database directory belong to the
// query layer (query/par_loader.cpp).

void HostCore::clear_par_df() {
  std::unique_lock guard(par_df_lock_);
  par_df_.clear();
}

size_t HostCore::table_count() const {
  std::shared_lock guard(par_df_lock_);
  return par_df_.size();
}

// The answer holds for the moment of the call; the handle may be gone once the lock is released.
bool HostCore::has_handle(int64_t handle) const {
  std::shared_lock guard(handles_lock_);
  return handles_.count(handle) != 0;
}

size_t HostCore::handle_count() const {
  std::shared_lock guard(handles_lock_);
  return handles_.size();
}

OmbraObj HostCore::stats() const {
  Dict d;
  d.insert("lazy_mode", OmbraObj::boolean(lazy));
  d.insert("repl_lang", OmbraObj::string(tarvik ? "trv" : "bru"));
  // table_count takes par_df_lock_ itself, so it must be called outside the guarded block below: a
  // thread may not lock a standard shared mutex it already holds.
  d.insert("partitioned_df_count", OmbraObj::i64(static_cast<int64_t>(table_count())));
  d.insert("parse_cache_len", OmbraObj::i64(static_cast<int64_t>(parse_cache_len())));
  std::vector<std::string> paths;
  {
    std::shared_lock guard(par_df_lock_);
    for (const auto& [name, table] : par_df_) paths.push_back(table->path);
  }
  d.insert("partitioned_df_paths", named_series<arrow::StringBuilder>("path", paths));
  // Filled in the same loop, so row i of both series belongs to the same handle.
  std::vector<int64_t> nums, depths;
  {
    std::shared_lock guard(handles_lock_);
    for (const auto& [num, handle] : handles_) {
      nums.push_back(num);
      // The writer may briefly run ahead of the publisher's count.
      const int64_t depth = handle->queue ? handle->queue->depth->load() : 0;
      // Negative counts are raised to zero before they are summed: depths of -1 and 3 are listed
      // as 0 and 3, with a total of 3. A handle without a queue also counts as 0.
      depths.push_back(depth < 0 ? 0 : depth);
    }
  }
  int64_t total = 0;
  for (int64_t depth : depths) total += depth;
  // Taken from nums and not from handle_count(), so it agrees with the length of the handle series
  // even if handles change meanwhile.
  d.insert("handle_count", OmbraObj::i64(static_cast<int64_t>(nums.size())));
  d.insert("handle_nums", named_series<arrow::Int64Builder>("handle", nums));
  d.insert("queue_depth_by_handle", named_series<arrow::Int64Builder>("queue_depth", depths));
  d.insert("queue_depth_total", OmbraObj::i64(total));
  d.insert("process_memory_rss_bytes", OmbraObj::i64(process_rss_bytes()));
  d.insert("vars_len", OmbraObj::i64(static_cast<int64_t>(vars_len())));
  size_t topics = 0;
  {
    std::shared_lock guard(topics_lock_);
    topics = topics_.size();
  }
  d.insert("topic_count", OmbraObj::i64(static_cast<int64_t>(topics)));
  return OmbraObj::dict(std::move(d));
}

}  // namespace brumo
