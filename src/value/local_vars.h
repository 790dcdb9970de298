// LocalVars: the local variables of one call. The names the function's
// body assigns are numbered ahead of time (LocalLayout): they live in slots
// read by position. Any other name bound by name goes to a short list
// searched in order. The slots of a function with few locals live inside
// the frame itself, so such a call allocates nothing for its frame; larger
// ones take theirs from a per-thread pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/eval_node.h"
#include "value/local_layout.h"
#include "value/ombra_obj.h"

namespace brumo {

class LocalVars {
 public:
  using Entry = std::pair<std::string, OmbraObj>;
  struct Slot {
    OmbraObj value;
    bool set = false;  // a slot not yet assigned holds no variable
  };

  LocalVars() = default;
  // A copy may outlive the function whose numbering this frame uses, so it
  // keeps every variable by name.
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
    if (slots_ == inline_slots() && entries_.capacity() == 0) {
      for (uint32_t i = 0; i < count_; ++i) slots_[i].~Slot();
      return;
    }
    release();
  }

  // Gives an empty frame the slots of a function's numbering; the layout
  // must outlive the frame (the running function holds it).
  void use_layout(const LocalLayout* layout) {
    layout_ = layout;
    if (layout == nullptr || layout->names.empty()) return;
    const size_t count = layout->names.size();
    if (count <= kInlineSlots) {
      slots_ = inline_slots();
      for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(slots_ + i)) Slot();
    } else {
      take_pooled(count);
      slots_ = heap_.data();
    }
    count_ = static_cast<uint32_t>(count);
  }
  const LocalLayout* layout() const { return layout_; }

  // The slot a node was given, when it belongs to this frame's numbering.
  [[gnu::always_inline]] Slot* slot(node::LocalSlot s) {
    if (layout_ == nullptr || s.layout != layout_->id || s.index == LocalLayout::kNone) return nullptr;
    return &slots_[s.index];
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
      if (s.index != LocalLayout::kNone) {
        Slot& sl = slots_[s.index];
        return sl.set ? &sl.value : nullptr;
      }
      return entries_.empty() ? nullptr : find_entry(name);
    }
    return find(name);
  }
  [[gnu::always_inline]] void assign(node::LocalSlot s, std::string_view name, OmbraObj value) {
    if (Slot* sl = slot(s)) {
      sl->value = std::move(value);
      sl->set = true;
      return;
    }
    insert_or_assign(name, std::move(value));
  }
  // Binds slot index directly (parameters).
  void assign_slot(uint32_t index, OmbraObj value) {
    slots_[index].value = std::move(value);
    slots_[index].set = true;
  }

  OmbraObj* find(std::string_view name) {
    if (layout_ != nullptr && count_ != 0) {
      const uint32_t index = layout_->find(name);
      if (index != LocalLayout::kNone) return slots_[index].set ? &slots_[index].value : nullptr;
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
  Slot* inline_slots() { return reinterpret_cast<Slot*>(inline_); }
  void copy_from(const LocalVars& other);
  void take_from(LocalVars& other) noexcept;
  void take_pooled(size_t count);
  void release() noexcept;

  static constexpr size_t kInlineSlots = 8;

  const LocalLayout* layout_ = nullptr;
  Slot* slots_ = nullptr;  // count_ slots: in inline_ or in heap_
  uint32_t count_ = 0;
  alignas(Slot) unsigned char inline_[kInlineSlots * sizeof(Slot)];
  std::vector<Slot> heap_;
  std::vector<Entry> entries_;
};

}  // namespace brumo
