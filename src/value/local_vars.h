// LocalVars: the local variables of one call. The names the function's
// body assigns are numbered ahead of time (LocalLayout): they live in slots
// read by position. Any other name bound by name goes to a short list
// searched in order. The slots are a block of the thread's RegisterArena,
// taken when the call starts and given back when it ends, so a call
// allocates nothing for its frame and clears only the slots it has.
//
// A frame may hold more values than its locals: the compiled form of a
// body keeps its constants and intermediate values right after them, in
// registers the rest of the evaluator never sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/eval_node.h"
#include "value/local_layout.h"
#include "value/ombra_obj.h"
#include "value/register_arena.h"

namespace brumo {

class LocalVars {
 public:
  using Entry = std::pair<std::string, OmbraObj>;

  LocalVars() = default;
  // A copy may outlive the function whose numbering this frame uses, so it
  // keeps every variable by name; so does a frame moved into, whose slots
  // stay with the block they were taken in.
  LocalVars(const LocalVars& other) { copy_from(other); }
  LocalVars(LocalVars&& other) noexcept { take_from(other); }
  LocalVars& operator=(const LocalVars& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  LocalVars& operator=(LocalVars&& other) noexcept {
    if (this != &other) {
      release();
      take_from(other);
    }
    return *this;
  }
  ~LocalVars() {
    if (total_ != 0 && arena_ != nullptr) arena_->give_back(values_, set_, total_);
  }

  // Gives an empty frame the slots of a function's numbering, and `extra`
  // registers after them, from the calling thread's arena; the layout must
  // outlive the frame (the running function holds it).
  void use_layout(const LocalLayout* layout, size_t extra = 0) {
    use_layout(layout, extra, RegisterArena::current());
  }
  [[gnu::always_inline]] void use_layout(const LocalLayout* layout, size_t extra, RegisterArena& arena) {
    if (total_ != 0) release();
    layout_ = layout;
    const size_t count = layout == nullptr ? 0 : layout->names.size();
    const size_t total = count + extra;
    if (total == 0) return;
    arena.take(static_cast<uint32_t>(total), values_, set_);
    arena_ = &arena;
    count_ = static_cast<uint32_t>(count);
    total_ = static_cast<uint32_t>(total);
  }
  // Gives an empty frame a block of registers that stays its owner's: the
  // frame reads and writes them like its own and never gives them back.
  void borrow(const LocalLayout* layout, OmbraObj* values, uint8_t* set, uint32_t count, uint32_t total) {
    if (total_ != 0) release();
    layout_ = layout;
    arena_ = nullptr;
    values_ = values;
    set_ = set;
    count_ = count;
    total_ = total;
  }
  const LocalLayout* layout() const { return layout_; }

  // Every value of the frame, locals first (count() of them), then the
  // extra registers; and whether each is set.
  OmbraObj* values() { return values_; }
  uint8_t* set_flags() { return set_; }
  uint32_t count() const { return count_; }
  uint32_t total() const { return total_; }

  // Whether a node's slot belongs to this frame's numbering.
  [[gnu::always_inline]] bool has_slot(node::LocalSlot s) const {
    return layout_ != nullptr && s.layout == layout_->id && s.index != LocalLayout::kNone;
  }

  // Whether this frame numbered the node and holds no variable bound by
  // name: then the node's slot alone tells whether it names a local.
  bool numbered(node::LocalSlot s) const {
    return layout_ != nullptr && s.layout == layout_->id && entries_.empty();
  }

  // The variable a node names: by its slot when it has one here, else by
  // name. A node of this frame's body marked as naming no local can only
  // match a name bound some other way.
  [[gnu::always_inline]] OmbraObj* find(node::LocalSlot s, std::string_view name) {
    if (layout_ != nullptr && s.layout == layout_->id) {
      if (s.index != LocalLayout::kNone) return set_[s.index] ? &values_[s.index] : nullptr;
      return entries_.empty() ? nullptr : find_entry(name);
    }
    return find(name);
  }
  [[gnu::always_inline]] void assign(node::LocalSlot s, std::string_view name, OmbraObj value) {
    if (has_slot(s)) {
      values_[s.index] = std::move(value);
      set_[s.index] = 1;
      return;
    }
    insert_or_assign(name, std::move(value));
  }
  // Binds slot index directly (parameters).
  void assign_slot(uint32_t index, OmbraObj value) {
    values_[index] = std::move(value);
    set_[index] = 1;
  }

  OmbraObj* find(std::string_view name) {
    if (layout_ != nullptr && count_ != 0) {
      const uint32_t index = layout_->find(name);
      if (index != LocalLayout::kNone) return set_[index] ? &values_[index] : nullptr;
    }
    return find_entry(name);
  }
  const OmbraObj* find(std::string_view name) const { return const_cast<LocalVars*>(this)->find(name); }

  void insert_or_assign(std::string_view name, OmbraObj value) {
    if (layout_ != nullptr && count_ != 0) {
      const uint32_t index = layout_->find(name);
      if (index != LocalLayout::kNone) {
        assign_slot(index, std::move(value));
        return;
      }
    }
    if (OmbraObj* found = find_entry(name)) {
      *found = std::move(value);
      return;
    }
    entries_.emplace_back(std::string(name), std::move(value));
  }

  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  OmbraObj* find_entry(std::string_view name) {
    for (Entry& e : entries_)
      if (e.first == name) return &e.second;
    return nullptr;
  }
  void copy_from(const LocalVars& other);
  void take_from(LocalVars& other) noexcept;
  void release() noexcept;

  const LocalLayout* layout_ = nullptr;
  // total_ values, the first count_ of them the numbered locals, in a
  // block of arena_.
  RegisterArena* arena_ = nullptr;
  OmbraObj* values_ = nullptr;
  uint8_t* set_ = nullptr;
  uint32_t count_ = 0;
  uint32_t total_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace brumo
