// A global variable's value, with a copy of its plain value (a number, a
// temporal atom, a boolean, Null) in two atomic words. Evaluations read
// plain globals without the variables' lock (HostCore::read_plain_var):
// they read only the copy, never the value's own bytes, so a writer that
// holds the lock may move, replace or change the value in any way without
// racing them. Every change goes through this class, which refreshes the
// copy; whether a lock-free read saw a change under way is judged by the
// variables' sequence counter, not here.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "value/ombra_obj.h"

namespace brumo {

class VarCell {
 public:
  VarCell() { publish(); }
  explicit VarCell(OmbraObj value) : value_(std::move(value)) { publish(); }
  VarCell(const VarCell&) = delete;
  VarCell& operator=(const VarCell&) = delete;

  const OmbraObj& get() const { return value_; }

  // Replaces the value; the old one, for the caller to release (outside
  // the lock when it may hold much).
  OmbraObj exchange(OmbraObj value) {
    OmbraObj old = std::exchange(value_, std::move(value));
    publish();
    return old;
  }
  void set(OmbraObj value) { (void)exchange(std::move(value)); }
  [[gnu::always_inline]] void set_plain(OmbraObj::Plain plain) {
    value_.assign(plain);
    store(plain);
  }
  // Lets change alter the value where it lies; its result is passed on.
  template <class Change>
  bool change(Change&& change) {
    const bool changed = change(value_);
    publish();
    return changed;
  }

  // The copy, read with relaxed loads: a reader racing a writer may pair
  // one write's kind with another's word, and must check the variables'
  // sequence counter around this read before trusting it.
  [[gnu::always_inline]] OmbraObj::Plain read_plain() const {
    return OmbraObj::Plain{plain_kind_.load(std::memory_order_relaxed), plain_word_.load(std::memory_order_relaxed)};
  }

 private:
  void publish() { store(value_.plain()); }
  [[gnu::always_inline]] void store(OmbraObj::Plain plain) {
    plain_kind_.store(plain.kind, std::memory_order_relaxed);
    plain_word_.store(plain.word, std::memory_order_relaxed);
  }

  OmbraObj value_;
  std::atomic<Kind> plain_kind_{OmbraObj::kNoPlain};
  std::atomic<uint64_t> plain_word_{0};
};

}  // namespace brumo
