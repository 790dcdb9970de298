// The engine instance. Each part of its state sits behind its own lock (or is
// a single atomic word), so evaluations and Python calls from any thread run
// side by side. No operation holds two of these locks at once, and none is
// held while code runs: values are copied out under a lock and used after it
// is released.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/debug_check.h"
#include "base/result.h"
#include "engine/light_shared_mutex.h"
#include "engine/parse_cache.h"
#include "engine/source_registry.h"
#include "engine/thread_count.h"
#include "engine/var_cell.h"
#include "value/func.h"
#include "value/ombra_obj.h"
#include "value/partitioned_df.h"
#include "value/same_text.h"
#include "value/stack.h"

namespace brumo {

enum class HookKind { PreEval, PostEval, ConnOpen, ConnClose, BadMsg };
inline constexpr size_t kHookKinds = 5;
inline constexpr size_t kTickCounters = 1024;

// Kept by the network layer; the engine only holds its tables.
struct Handle;
struct HandleStream;
class IpcStream;
enum class ConnType : uint8_t;
struct Job;
struct Subscriber;
struct SubscriberFilter;

// A name -> function table of built-ins, copied into every engine.
using FnTable = std::unordered_map<std::string, Func>;

class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  // A complete engine state: the engine's own built-in tables in the
  // variables, the source list holding ("", ""), 1024 zero tick counters, an
  // empty parse cache. Starts no thread and writes nothing outside itself.
  HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;
  ~HostCore();

  // Construction options; written once before the engine is shared.
  bool debug = false;
  bool lazy = false;
  bool tarvik = false;        // sources without a name are read in the tarvik syntax
  uint64_t job_interval = 0;  // milliseconds; 0 means no job scheduler
  double memory_limit = 0.0;  // megabytes; 0 means no watchdog

  // ---- built-in tables and the engine's own reference ----
  // Copies every entry into the variables (an entry replaces a variable of
  // the same name), under one hold of the variables' write lock.
  void register_fns(const FnTable& table);
  void register_fns(const std::vector<std::pair<std::string, Func>>& table);
  void set_self_ref(std::shared_ptr<HostCore> self);
  std::shared_ptr<HostCore> self_ref() const;
  // Stops listening and closes every handle, tells the requests of peers
  // still being evaluated to stop, and returns once the engine's network
  // threads (see spawn_net_thread) have ended, or after kStopWait at most
  // when one will not; harmless when repeated. The engine stays usable.
  void stop();
  bool stop_requested() const { return stop_flag_.load(); }
  // How many times stop() has run: a connection admitted across a stop
  // (its handle registered after the table was emptied) is dropped.
  uint64_t stop_count() const { return stop_count_.load(); }

  // ---- global variables ----
  Result<OmbraObj> get_var(const std::string& name) const;
  // The same, copied into out; false (out untouched) when not found.
  bool read_var(const std::string& name, OmbraObj& out) const;
  // The same, with the function version the value was read at.
  Result<OmbraObj> get_var(const std::string& name, uint64_t& fn_version) const;
  // Changes whenever a name is added or removed or a function value is
  // stored, replaced or overwritten, so a function read under a name is
  // still that name's value while the version is unchanged. Versions come
  // from one process-wide sequence: no two engines ever share one.
  uint64_t fn_version() const { return fn_version_.load(std::memory_order_acquire); }
  void set_var(const std::string& name, OmbraObj value);
  // Where a variable was last found in the table, kept by an evaluation so
  // that repeated reads and writes of a name skip the hash and compare.
  // Trusted only for the same engine while no name has been added or
  // removed since (entries of the table never move otherwise); reads and
  // writes through it still take the variables' lock.
  struct VarSlot {
    const HostCore* core = nullptr;
    uint64_t names_version = 0;
    std::pair<const std::string, VarCell>* entry = nullptr;
  };
  // read_var and set_var through a slot: the same results, and the slot
  // remembers where the name was found.
  bool read_var(const std::string& name, OmbraObj& out, VarSlot& slot) const;
  // The plain value (a number, a temporal atom, a boolean, Null) of the
  // variable a slot remembers, read without taking the lock; no plain
  // value when the slot is stale, the value is not plain, or a change was
  // under way (the caller then takes the locked way). The slot must have
  // been filled by read_var or set_var for the name wanted. Its entry may
  // have been removed since: removed entries are kept (retired_vars_), so
  // the read touches live memory, and the sequence counter, advanced by
  // the removal, rejects what it read.
  [[gnu::always_inline]] OmbraObj::Plain read_plain_var(const VarSlot& slot) const {
    const uint64_t before = vars_seq_.load(std::memory_order_acquire);
    if ((before & 1) != 0 || slot.core != this ||
        slot.names_version != names_version_.load(std::memory_order_relaxed))
      return OmbraObj::no_plain();
    BRUMO_DCHECK(slot.entry != nullptr);
    const OmbraObj::Plain value = slot.entry->second.read_plain();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (vars_seq_.load(std::memory_order_relaxed) != before) return OmbraObj::no_plain();
    return value;
  }
  void set_var(const std::string& name, OmbraObj value, VarSlot& slot);
  // Overwrites the plain value of the variable a slot remembers with the
  // plain value given; false, with nothing changed, when the slot is stale
  // or either value is not plain (set_var then does the general work).
  // The slot must have been filled for the name wanted, as above.
  [[gnu::always_inline]] bool write_plain_var(const VarSlot& slot, OmbraObj::Plain value) {
    if (slot.core != this) return false;
    VarsWriteLock guard(*this);
    if (slot.names_version != names_version_.load(std::memory_order_relaxed) ||
        !value_detail::is_plain(slot.entry->second.get().kind()))
      return false;
    BRUMO_DCHECK(slot_is_current(slot));
    slot.entry->second.set_plain(value);
    return true;
  }
  // Lets change alter a global variable's value where it lies, under the
  // variables' write lock; change says whether it did anything. False,
  // with change not called, when there is no such variable. A change
  // must leave no function value behind where there was none, and none
  // where there was one: the function version stays as it is.
  template <class Change>
  bool change_var(const std::string& name, VarSlot& slot, Change&& change) {
    VarsWriteLock guard(*this);
    auto* entry = slot_entry(name, slot);
    if (entry == nullptr) {
      auto it = vars_.find(name);
      if (it == vars_.end()) return false;
      entry = &*it;
      slot = VarSlot{this, names_version_.load(std::memory_order_relaxed), entry};
    }
    BRUMO_DCHECK(slot_is_current(slot));
    const bool was_fn = entry->second.get().is(Kind::Fn);
    const bool changed = entry->second.change(std::forward<Change>(change));
    BRUMO_DCHECK(entry->second.get().is(Kind::Fn) == was_fn);
    return changed;
  }
  OmbraObj del_var(const std::string& name);  // the removed value, or Null
  bool has_var(const std::string& name) const;
  size_t vars_len() const;
  // String series "table_names": names of table variables with the prefix.
  OmbraObj table_names(const std::string& prefix) const;
  // Takes a table variable's rows, leaving an empty table of the same schema.
  Result<OmbraObj> drain(const std::string& name);
  // name -> call text (functions) or one-line summary (other values);
  // projections are left out.
  std::map<std::string, std::string> get_displayed_vars() const;
  // Table name, display, type, columns, is_built_in; variables then
  // partitioned tables whose names start with the pattern.
  Result<OmbraObj> list_vars(const std::string& pattern) const;

  // ---- sources, parse cache and evaluation ----
  size_t set_source(const std::string& path, const std::string& text);
  std::pair<std::string, std::string> get_source(size_t index) const;
  size_t sources_len() const;
  // The statements of a text, from the cache or freshly parsed; a parse
  // error is returned as the parser gives it and is not cached.
  Result<ParsedSource> parse(const std::string& path, const std::string& text);
  size_t parse_cache_len() const;
  // Runs a request: text is parsed and run in a fresh root frame; a symbol
  // or a list is evaluated in the caller's frame.
  Result<OmbraObj> eval(Stack& stack, const OmbraObj& request, const std::string& path);
  // Runs statements in a fresh root frame; the last statement's value.
  Result<OmbraObj> eval_nodes(const NodeList& nodes, const std::string& path, std::string_view text);
  // Runs a peer's request as that peer: like eval, but text runs in a root
  // frame that carries the caller's user and handle.
  Result<OmbraObj> eval_peer_request(Stack& stack, const OmbraObj& request, const std::string& path);
  // Calls a global function (or handle number) by name.
  Result<OmbraObj> fn_call(const std::string& name, const std::vector<OmbraObj>& args);

  // ---- hooks ----
  // A hook slot holds the name of a global function, or none. An empty name
  // clears.
  void set_hook(HookKind kind, const std::string& name);
  void clear_hook(HookKind kind);
  std::optional<std::string> get_hook(HookKind kind) const;
  // Evaluates one received request between the pre-eval hook (which may
  // replace or refuse it) and the post-eval hook (which only observes).
  Result<OmbraObj> eval_with_hooks(Stack& stack, const OmbraObj& request, const std::string& path);
  // Runs the conn-open or conn-close hook, if set, with the user and the
  // handle number; problems are logged, never reported.
  void run_conn_hook(HookKind kind, const std::string& user, int64_t handle);
  // Runs the bad-msg hook with the id, the error text and the raw bytes
  // (none: null). True only when a hook was set, found as a function and
  // ran without error: a caller may then treat the message as handled.
  bool run_bad_msg_hook(int64_t id, const std::string& error, const std::vector<uint8_t>* bytes);

  // ---- source import ----
  // Loads and runs a file or a package module once per distinct content;
  // Null when that content was already imported successfully.
  Result<OmbraObj> import_source_path(const std::string& relative, const std::string& path);
  // The module file of "pkg-name/module" or "@scope/pkg-name/module".
  Result<std::string> resolve_package_import(const std::string& text) const;
  // The installed version of a package: the local index, then the global.
  static Result<std::string> lookup_package_index(const std::string& package, const std::string& root);

  // ---- table variables ----
  // Both hold the variables' write lock for the whole operation and change
  // the variable only when they succeed. upsert appends rows (a table, or a
  // list standing for rows) and gives the count appended as I64; insert
  // also keeps the last row per key of the `by` columns and gives the
  // change of the row count.
  Result<OmbraObj> upsert(const std::string& name, const OmbraObj& value);
  Result<OmbraObj> insert(const std::string& name, const OmbraObj& value, const std::vector<std::string>& by);

  // ---- tick counters 0..1023 ----
  // The addition wraps on overflow. An index of 1024 or more is refused with
  // HandleOutOfRangeErr(index, 1024) and changes nothing.
  Result<int64_t> tick(uint64_t index, int64_t inc);
  Result<int64_t> get_tick_count(uint64_t index) const;
  Result<int64_t> set_tick_count(uint64_t index, int64_t value);

  // ---- partitioned tables ----
  Result<PartitionedDataFrame> get_par_df(const std::string& name) const;
  // Registers already loaded tables, replacing those of the same names.
  void add_par_dfs(std::vector<PartitionedDataFrame> tables);
  Result<void> load_par_df(const std::string& path);
  void clear_par_df();
  size_t table_count() const;

  // ---- handles (the table's entries belong to the network layer) ----
  // A request over a handle that waits for its answer (or, on a log file,
  // appends a line or a frame).
  Result<OmbraObj> sync_call(int64_t handle, const OmbraObj& message);
  // A message to an outgoing handle, without waiting for anything.
  Result<OmbraObj> async_call(int64_t handle, const OmbraObj& message);
  // A message to any connected handle, inbound clients included.
  Result<OmbraObj> async_send(int64_t handle, const OmbraObj& message);
  // Opens "q://host:port[:user[:password]]" or "brumo://..." as a new
  // handle (num 0), or opens handle num again from its address.
  Result<OmbraObj> open_handle(const std::string& text, int64_t num);
  // Pushes a handle's written data to its device; Null.
  Result<OmbraObj> fsync_handle(int64_t num);
  // Opens a message log or text file (the path of a "file://" address) as
  // a new handle and adds its frame count to the handle's tick counter.
  Result<OmbraObj> open_log_handle(const std::string& uri, const std::string& path);
  // Switches handle num to the file of a "file://" address; Null.
  Result<OmbraObj> rotate_handle(int64_t num, const std::string& uri);
  // Applies (eval) or collects the messages of a message log; see
  // net/logs/log_replay.cpp.
  Result<OmbraObj> replay(const std::string& path, int64_t start, int64_t end, int64_t start_time,
                          const std::vector<std::string>& tables, bool eval, int64_t handle);
  // Applies the update messages of a q message log not yet counted by the
  // handle's tick counter.
  Result<OmbraObj> replay_q(const std::string& path, int64_t start, int64_t end,
                            const std::vector<std::string>& tables, int64_t handle);
  // Logs ["upd", table, data] through the handle in .tick.msgHandle,
  // publishes it and advances a tick counter, all under the tick-log lock;
  // the counter's new value.
  Result<OmbraObj> lpt(const OmbraObj& table, const OmbraObj& data, const OmbraObj& tick_index_or_col);
  bool has_handle(int64_t handle) const;
  size_t handle_count() const;
  // Registers a handle and gives its number as I64. A requested number is
  // honoured only when the table holds it (the entry is replaced in place);
  // otherwise the number is 4 for an empty table, else the largest plus 1.
  Result<OmbraObj> set_handle(std::unique_ptr<IpcStream> stream, const std::string& socket, const std::string& uri,
                              bool is_local, IpcType ipc_type, ConnType conn_type, int64_t num);
  // Takes ownership of fd: stored as the handle's raw write socket, or
  // closed when the table does not hold the number.
  void set_handle_write_socket(int64_t num, int fd);
  // The table as a frame, one row per handle in table order.
  Result<OmbraObj> list_handle() const;
  Status set_on_disconnected(int64_t num, const std::string& name);
  // The callback name, empty when none is set.
  Result<std::string> get_on_disconnected(int64_t num) const;
  // Flushes and removes a handle; Null, also for a number not held. A
  // subscribing handle's connection is shut down, and the call returns once
  // its reader has stopped reading.
  OmbraObj close_handle(int64_t num);
  // Marks every handle disconnected, shuts inbound connections down and
  // empties the table.
  void close_all_handles();
  // Marks a handle disconnected and shuts its connection down; it stays
  // listed.
  Result<OmbraObj> disconnect_handle(int64_t num);
  // The shared stream of a handle, or none.
  std::shared_ptr<HandleStream> handle_stream(int64_t num) const;
  // The table's entry for a number, to tell later whether the number still
  // holds the same handle.
  std::weak_ptr<Handle> handle_entry(int64_t num) const;
  // The end of a connection's loop: marks its handle disconnected as
  // disconnect_handle does, and lets go of what served the connection (its
  // stream, its write socket, its queue, and so its queue's writer). The
  // entry stays, listed as disconnected, until closed; of inbound
  // connections, only the kKeptEndedConnections that ended last stay
  // (their topic entries go with them), so a server whose clients come and
  // go keeps a bounded table. False, with nothing done, when the number no
  // longer holds that entry.
  bool end_connection(int64_t num, const std::weak_ptr<Handle>& entry);
  static constexpr size_t kKeptEndedConnections = 1024;

  // ---- broker: topics, subscribers, publishing ----
  // Adds the handle to the topic, or gives its entry the new filter in place.
  Status add_topic_subscriber(const std::string& topic, int64_t handle, std::optional<SubscriberFilter> filter);
  // Removes the handle from the topic; an unknown topic is created empty.
  Status unsubscribe(const std::string& topic, int64_t handle);
  static SubscriberFilter filter_key(const std::string& column, std::vector<std::string> values);
  // Frame of "topic" and "subscribers" (list of handle numbers).
  Result<OmbraObj> list_topics() const;
  // Turns an inbound handle into a publishing one, with a queue and its
  // writer thread when subscriber_queue_max is at least 1.
  Status start_publishing(int64_t handle);
  // Turns an outgoing handle into a subscribing one whose reader thread
  // evaluates what the publisher sends.
  Status subscribe(int64_t handle);
  // Sends (upd_name, table, data) to every subscriber of the topic, each
  // filtered by its filter; slow or dead subscribers are shed.
  Status publish(const OmbraObj& upd_name, const OmbraObj& table, const std::string& table_name,
                 const OmbraObj& data);
  // Sends the message to every publishing handle.
  Status broker_eod(const OmbraObj& eod_message);

  // ---- the engine's network threads ----
  // Starts a detached engine thread counted among the engine's network
  // threads (connections, subscription readers, queue writers, requests
  // under a timeout), which stop() waits for. False when it cannot start.
  bool spawn_net_thread(std::function<void()> work);
  size_t net_thread_count() const;
  // The flag of a peer's request while it is evaluated: stop() sets it, so
  // that the evaluation ends at its next loop pass or call.
  void track_request(std::atomic<bool>* cancel);
  void untrack_request(std::atomic<bool>* cancel);
  // Sleeps for up to `limit`; returns early, with true, once the engine is
  // stopped (stop() runs, or the stop flag is set).
  bool sleep_unless_stopped(std::chrono::milliseconds limit);
  static constexpr std::chrono::seconds kStopWait{10};

  // ---- TCP listener ----
  // Binds and listens on 127.0.0.1 (or every interface when remote); the
  // listening socket, owned by the caller until handed to
  // spawn_accept_thread.
  Result<int> start_tcp_listener(int32_t port, bool remote);
  // Keeps the socket in the listener slot and starts the accept thread.
  // Takes ownership of fd in every case.
  Status spawn_accept_thread(int fd, std::vector<std::string> users);
  // Sets the stop flag, shuts the kept listening socket down and closes
  // it, and returns once the accept threads have left: the port is free
  // and no client can connect any more.
  void stop_listener();
  bool listener_stopping() const { return stop_flag_.load(); }

  // ---- statistics ----
  OmbraObj stats() const;

  // ---- runtime settings ----
  std::atomic<int64_t> eval_timeout_ms{0};       // 0: no timeout
  std::atomic<int64_t> subscriber_queue_max{0};  // below 1: no queue
  void set_deactivate_on_error(bool enabled);
  bool deactivate_on_error() const;

  // ---- scheduled jobs (each call holds the jobs lock alone) ----
  // Ids run 1, 2, 3 ... in insertion order and start again after
  // clear_jobs; the new job's id.
  int64_t add_job(Job job);
  // The id, or Err "job id {} not found".
  Result<int64_t> set_job_active(int64_t id, bool active);
  // Every job whose description contains the text; the I64 series "id" of
  // the jobs changed, in table order.
  Result<OmbraObj> set_jobs_active_by_pattern(const std::string& pattern, bool active);
  // Copies of the jobs with their ids, in table order.
  std::vector<std::pair<int64_t, Job>> job_snapshot() const;
  // The job frame of every job.
  Result<OmbraObj> list_jobs() const;
  void clear_jobs();
  // One pass of the scheduler: runs every due job, one after another, with
  // no lock held, then advances or deactivates it.
  void run_jobs();
  // Starts the job thread when job_interval is not 0; Err "failed to spawn
  // thread" when the system refuses it.
  Status spawn_job_thread();
  // Starts the memory watchdog when memory_limit is above 0; Err "failed
  // to spawn thread" when the system refuses it.
  Status spawn_memory_watchdog();
  // Serialises tick-log writes and the switching of a log handle's file.
  std::mutex& log_lock() { return log_lock_; }

 private:
  template <typename Table>
  void register_table(const Table& table);
  std::shared_ptr<HostCore> shared() { return weak_from_this().lock(); }
  // Marks the handles disconnected and cuts them off, under one hold of
  // the table's write lock.
  void shed_handles(const std::vector<int64_t>& nums);
  // Notes an inbound connection's handle as ended; the oldest ended ones
  // past kKeptEndedConnections leave the table and are given back, for
  // forget_subscribers. Called with handles_lock_ held for writing.
  std::vector<std::shared_ptr<Handle>> keep_ended(Handle& handle);
  // Removes the handles' topic entries; takes the topics' lock.
  void forget_subscribers(const std::vector<std::shared_ptr<Handle>>& handles);

  // Taken for every global read and write of an evaluation, except the
  // lock-free reads of plain values (read_plain_var).
  mutable LightSharedMutex vars_lock_;
  using VarTable = std::unordered_map<std::string, VarCell>;
  VarTable vars_;
  // Entries taken out of the table by del_var. A lock-free reader may
  // still hold one (read_plain_var), so none is ever freed while the
  // engine lives; adding a name reuses one first, so they number no more
  // than the most variables the engine ever held at once.
  std::vector<VarTable::node_type> retired_vars_;
  // Adds a name that the table does not hold (an entry retired before is
  // reused) and gives its entry. Called with vars_lock_ held for writing.
  std::pair<const std::string, VarCell>* add_var(const std::string& name, OmbraObj value);
  // Odd while the variables are being changed, and advanced by every
  // change: a lock-free reader that sees it even and unchanged around its
  // read saw no change under way.
  std::atomic<uint64_t> vars_seq_{0};
  // The variables' write lock, held for every change of the table: takes
  // the lock and marks a change under way until released.
  class VarsWriteLock {
   public:
    explicit VarsWriteLock(HostCore& core) : core_(&core) {
      core.vars_lock_.lock();
      core.vars_seq_.store(core.vars_seq_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_release);
    }
    ~VarsWriteLock() { unlock(); }
    VarsWriteLock(const VarsWriteLock&) = delete;
    VarsWriteLock& operator=(const VarsWriteLock&) = delete;
    void unlock() {
      if (core_ == nullptr) return;
      core_->vars_seq_.store(core_->vars_seq_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      core_->vars_lock_.unlock();
      core_ = nullptr;
    }

   private:
    HostCore* core_;
  };
  std::atomic<uint64_t> fn_version_;
  // Changes whenever a name is added or removed; written under the write
  // lock, read by lock-free readers too. Drawn from the same process-wide
  // sequence as fn_version_.
  std::atomic<uint64_t> names_version_;
  // Both called with vars_lock_ held for writing.
  void bump_fn_version();
  void bump_names_version();
  // The entry a slot remembers for name, or nullptr when it may be stale.
  // Called with vars_lock_ held.
  std::pair<const std::string, VarCell>* slot_entry(const std::string& name, const VarSlot& slot) const {
    if (slot.core == this && slot.names_version == names_version_.load(std::memory_order_relaxed) &&
        same_text(slot.entry->first, name)) return slot.entry;
    return nullptr;
  }
  // Whether a slot that passes for current remembers the entry its name
  // has in the table now: entries do not move while no name comes or goes.
  // Called with vars_lock_ held; for debug checks.
  bool slot_is_current(const VarSlot& slot) const {
    const auto it = vars_.find(slot.entry->first);
    return it != vars_.end() && &*it == slot.entry;
  }

  mutable std::shared_mutex par_df_lock_;
  std::unordered_map<std::string, std::shared_ptr<const PartitionedDataFrame>> par_df_;

  SourceRegistry sources_;  // locks itself

  // Sources whose import ran to its end: path and text, joined by a NUL.
  mutable std::mutex imported_lock_;
  std::unordered_set<std::string> imported_;

  mutable std::shared_mutex handles_lock_;
  std::map<int64_t, std::shared_ptr<Handle>> handles_;
  // Numbers of inbound connections that have ended, oldest first (some
  // may have been closed or given to other handles since).
  std::deque<int64_t> ended_connections_;

  mutable std::shared_mutex jobs_lock_;
  std::map<int64_t, std::shared_ptr<Job>> jobs_;

  mutable std::shared_mutex topics_lock_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Subscriber>>> topics_;

  mutable std::shared_mutex self_lock_;
  std::shared_ptr<HostCore> self_ref_;

  ParseCache parse_cache_;  // locks itself

  struct HookSlot {
    mutable std::shared_mutex lock;
    std::optional<std::string> name;
  };
  std::array<HookSlot, kHookKinds> hooks_;

  mutable std::shared_mutex ticks_lock_;
  std::unique_ptr<int64_t[]> ticks_;

  mutable std::shared_mutex deactivate_lock_;
  bool deactivate_on_error_ = false;

  std::mutex listener_lock_;
  int listener_fd_ = -1;
  std::atomic<bool> stop_flag_{false};
  std::atomic<uint64_t> stop_count_{0};
  // Woken by stop() and stop_listener() for sleep_unless_stopped.
  std::mutex stop_wait_lock_;
  std::condition_variable stop_wait_;
  void wake_sleepers();

  std::shared_ptr<ThreadCount> net_threads_ = std::make_shared<ThreadCount>();
  std::shared_ptr<ThreadCount> accept_threads_ = std::make_shared<ThreadCount>(net_threads_);
  std::mutex requests_lock_;
  std::unordered_set<std::atomic<bool>*> requests_;
  void cancel_requests();
  std::mutex log_lock_;
};

}  // namespace brumo
