// The evaluation's cache of global functions and variable places, kept for
// the outermost evaluation on a thread and shared by the evaluations nested
// in it and by the compiled runs they start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/host_core.h"
#include "eval/atom_calls.h"
#include "eval/scalar_ops.h"
#include "value/eval_node.h"
#include "value/ombra_obj.h"
#include "value/same_text.h"

namespace brumo {

// Global functions read during the outermost evaluation running on this
// thread, so that operators and called names skip the variables' lock and
// hash on every use. An entry holds the function a name had in an engine
// at one function version; it is used only while the engine still has that
// version, which changes whenever a function value is stored, replaced or
// removed (or any name added or removed). Entries are never changed while
// the evaluation may hold them, only added, so a callee read from one stays
// valid to the end of the outermost evaluation, which releases them all.
class FnCache {
 public:
  // The function value of name in core, or nullptr when the name holds no
  // function there; another value found is moved into holder and returned.
  // op tells which scalar operator the function is, if any.
  [[gnu::always_inline]] const OmbraObj* find(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                              ScalarOp& op) {
    if (const Entry* entry = current_entry(core, id)) {
      op = entry->op;
      return &entry->value;
    }
    return find_slow(core, id, holder, op);
  }

  // The scalar operator a name's global function is, None when it is no
  // such operator (or no function at all).
  [[gnu::always_inline]] ScalarOp scalar_op(const HostCore& core, const node::Id& id) {
    if (const Entry* entry = current_entry(core, id)) return entry->op;
    OmbraObj holder;
    ScalarOp op = ScalarOp::None;
    return find_slow(core, id, holder, op) == nullptr ? ScalarOp::None : op;
  }

  // Whether a name's global value is a function; if so, atom tells the
  // pure callback it has for plain atoms (see pure_atom_callback), nullptr
  // when none, and arity its arity. With only_cached, a name the cache
  // does not hold now is taken for no function, without a look-up.
  [[gnu::always_inline]] bool global_fn(const HostCore& core, const node::Id& id, BuiltInFn& atom, size_t& arity,
                                        bool only_cached) {
    const Entry* entry = current_entry(core, id);
    if (entry == nullptr) {
      if (only_cached) return false;
      OmbraObj holder;
      ScalarOp op = ScalarOp::None;
      const OmbraObj* found = find_slow(core, id, holder, op);
      if (found == nullptr || !found->is(Kind::Fn)) return false;
      entry = current_entry(core, id);
      if (entry == nullptr) {
        atom = nullptr;
        return true;
      }
    }
    atom = entry->atom;
    arity = entry->arity;
    return true;
  }

  [[gnu::noinline]] const OmbraObj* find_slow(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                              ScalarOp& op) {
    // The set's other way.
    if (const Entry* other = valid_entry(slots_[slot_of(&id) ^ 1], core, id)) {
      op = other->op;
      return &other->value;
    }
    Entry*& slot = slots_[way_for(core, id)];
    op = ScalarOp::None;
    uint64_t read_version = 0;
    auto global = core.get_var(id.name, read_version);
    if (!global.ok()) return nullptr;
    if (!global->is(Kind::Fn)) {
      holder = std::move(*global);
      return &holder;
    }
    // The same function under a newer version: the entry stays as it is.
    if (slot != nullptr && slot->core == &core && slot->name == id.name &&
        slot->value.get<Kind::Fn>() == global->get<Kind::Fn>()) {
      slot->version = read_version;
      op = slot->op;
      return &slot->value;
    }
    if (entries_.size() >= kMaxEntries) {
      holder = std::move(*global);
      op = scalar_op_of(*holder.get<Kind::Fn>());
      return &holder;
    }
    const Func& fn = *global->get<Kind::Fn>();
    const ScalarOp found = scalar_op_of(fn);
    const BuiltInFn atom = pure_atom_callback(fn);
    const size_t arity = fn.arg_num;
    entries_.push_back(
        std::make_unique<Entry>(Entry{&core, read_version, id.name, std::move(*global), found, atom, arity}));
    slot = entries_.back().get();
    op = found;
    return &slot->value;
  }

  // The value of a global name as find gives it, with the pure callback
  // on plain atoms the function has (nullptr when none).
  [[gnu::always_inline]] const OmbraObj* find_fn(const HostCore& core, const node::Id& id, OmbraObj& holder,
                                                 BuiltInFn& atom) {
    const size_t first = slot_of(&id);
    const Entry* entry = valid_entry(slots_[first], core, id);
    if (entry == nullptr) entry = valid_entry(slots_[first ^ 1], core, id);
    if (entry == nullptr) {
      ScalarOp op = ScalarOp::None;
      const OmbraObj* found = find_slow(core, id, holder, op);
      if (found == nullptr || found == &holder) {
        const FuncRef* fn = found != nullptr ? found->get_if<Kind::Fn>() : nullptr;
        atom = fn != nullptr ? pure_atom_callback(**fn) : nullptr;
        return found;
      }
      entry = valid_entry(slots_[first], core, id);
      if (entry == nullptr) entry = valid_entry(slots_[first ^ 1], core, id);
      if (entry == nullptr) {
        atom = pure_atom_callback(**found->get_if<Kind::Fn>());
        return found;
      }
    }
    atom = entry->atom;
    return &entry->value;
  }

  // The remembered place of the global variable a node reads or writes,
  // one per node (a colliding node takes the place over). The engine
  // checks the slot on every use, so any slot handed out is safe to pass.
  // The name is checked too, as a node freed during the evaluation may
  // give its address to another.
  [[gnu::always_inline]] HostCore::VarSlot& var_slot(const void* node, const std::string& name) {
    VarEntry& e = var_slots_[slot_of(node)];
    if (e.node != node || !same_text(e.name, name)) [[unlikely]]
      reset(e, node, name);
    return e.slot;
  }

  // Whether the node's place in the cache holds another name's function,
  // which taking this one in would push out.
  bool taken_by_other(const node::Id& id) const {
    const Entry* entry = slots_[slot_of(&id)];
    return entry != nullptr && !same_text(entry->name, id.name);
  }

  // Calls found to name a global function that cannot be worked out on
  // plain atoms in place, remembered with the function version they were
  // found at (which no other engine ever has): the finding holds while
  // the version does.
  [[gnu::always_inline]] bool refused(const void* call, const HostCore& core) const {
    const Refusal& r = refusals_[slot_of(call) % kRefusals];
    return r.call == call && r.version == core.fn_version();
  }
  void refuse(const void* call, const HostCore& core) {
    refusals_[slot_of(call) % kRefusals] = Refusal{call, core.fn_version()};
  }

  // The cache of the outermost evaluation on this thread, or none.
  static FnCache*& current() {
    thread_local FnCache* cache = nullptr;
    return cache;
  }

 private:
  struct Entry {
    const HostCore* core;
    uint64_t version;
    std::string name;
    OmbraObj value;
    ScalarOp op;
    BuiltInFn atom;
    size_t arity;
  };
  // Two ways per set, so that two names used side by side whose nodes
  // land in one slot do not keep pushing each other out. Variable places
  // are found by the same hash of a node.
  static constexpr size_t kSlots = 64;  // 2^6, matching slot_of's shift
  // Bounds what a program that keeps redefining its functions pins.
  static constexpr size_t kMaxEntries = 256;

  // The node's entry when it still holds the name's function in core.
  [[gnu::always_inline]] const Entry* current_entry(const HostCore& core, const node::Id& id) const {
    return valid_entry(slots_[slot_of(&id)], core, id);
  }

  [[gnu::always_inline]] static const Entry* valid_entry(const Entry* entry, const HostCore& core,
                                                         const node::Id& id) {
    if (entry != nullptr && entry->core == &core && entry->version == core.fn_version() &&
        same_text(entry->name, id.name))
      return entry;
    return nullptr;
  }

  // The way of the node's set to fill: the one holding its name already,
  // else an empty one, else one no longer current, else the first.
  size_t way_for(const HostCore& core, const node::Id& id) const {
    const size_t first = slot_of(&id);
    const size_t ways[2] = {first, first ^ 1};
    for (size_t way : ways)
      if (slots_[way] != nullptr && slots_[way]->core == &core && slots_[way]->name == id.name) return way;
    for (size_t way : ways)
      if (slots_[way] == nullptr) return way;
    const uint64_t version = core.fn_version();
    for (size_t way : ways)
      if (slots_[way]->core != &core || slots_[way]->version != version) return way;
    return first;
  }

  // Fibonacci hashing: nodes of one statement lie close together, which a
  // plain modulo of the address would crowd into neighbouring slots.
  static size_t slot_of(const void* node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  struct VarEntry {
    const void* node = nullptr;
    std::string name;
    HostCore::VarSlot slot;
  };

  [[gnu::noinline]] static void reset(VarEntry& e, const void* node, const std::string& name) {
    e.node = node;
    e.name = name;
    e.slot = {};
  }

  std::array<Entry*, kSlots> slots_{};
  std::vector<std::unique_ptr<Entry>> entries_;
  std::array<VarEntry, kSlots> var_slots_{};
  struct Refusal {
    const void* call = nullptr;
    uint64_t version = 0;
  };
  static constexpr size_t kRefusals = 16;
  std::array<Refusal, kRefusals> refusals_{};
};

// Installs a cache for the outermost evaluation of this thread; nested
// evaluations share it.
class FnCacheScope {
 public:
  FnCacheScope() : outer_(FnCache::current() == nullptr) {
    if (outer_) FnCache::current() = &cache_storage();
  }
  ~FnCacheScope() {
    if (!outer_) return;
    FnCache* cache = FnCache::current();
    FnCache::current() = nullptr;
    *cache = FnCache();  // release the functions after the evaluation
  }
  FnCacheScope(const FnCacheScope&) = delete;
  FnCacheScope& operator=(const FnCacheScope&) = delete;

 private:
  static FnCache& cache_storage() {
    thread_local FnCache cache;
    return cache;
  }
  bool outer_;
};

}  // namespace brumo
