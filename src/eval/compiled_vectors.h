// Collections held by the locals of a compiled run. A local's slot then
// holds a reference (kRefKind, the entry's number as its word) to an
// entry of the run's table, which is either a value the run only reads (a
// series, list or dictionary it was given: an argument, a local of the
// frame a loop runs in), a column of fixed-width atoms the run builds
// itself by appending, in a growable buffer of its own, a list the run
// made from a literal such as `(x; i)`, or a dictionary the run changes
// by `d[k]: v`.
//
// A dictionary a loop's frame lends is taken from the frame on its first
// change and changed where it lies (copied first only when its items are
// shared, as the tree walker does); what the run changed is noted, so that
// a run that stops gives the frame back its dictionary as it was.
//
// A reference never has two holders: the steps that would copy one into
// another place stop the run, so an entry the run builds is changed where
// it lies. When the run ends, an entry that leaves it (returned, written
// back to a frame) becomes the series the tree walker would have made.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "value/ombra_obj.h"

namespace brumo {

class CompiledVectors {
 public:
  using Plain = OmbraObj::Plain;

  // Never the kind of a plain value, so no plain step mistakes a
  // reference for a value.
  static constexpr Kind kRefKind = Kind::Series;
  [[gnu::always_inline]] static bool is_ref(Plain p) { return p.kind == kRefKind; }

  CompiledVectors() = default;
  CompiledVectors(const CompiledVectors&) = delete;
  CompiledVectors& operator=(const CompiledVectors&) = delete;

  // Whether a value can be held by reference: a series, list or
  // dictionary.
  static bool borrowable(const OmbraObj& value) {
    return value.is(Kind::Series) || value.is(Kind::MixedList) || value.is(Kind::Dict);
  }

  // A reference to value, which the run reads and never changes; value
  // outlives the run. No plain value when it cannot be held. A series
  // appended to is copied first, unless copyable is false: then the
  // ordinary way is taken (the tree walker appends to a series its frame
  // alone holds in place, where a copy made by each run of a loop would
  // make a loop in a loop quadratic).
  Plain borrow(const OmbraObj& value, bool copyable);

  // A reference to a frame's local, which the run reads and, for a
  // dictionary, may take to change where it lies (see restore).
  Plain lend(OmbraObj& value);

  // `x: g` of a global g holding a series, list or dictionary: a
  // reference to a copy of its own (sharing g's items until changed), in
  // current's entry when current is a reference.
  Plain hold(OmbraObj value, Plain current);

  // `x: ()`: a reference to a new empty collection whose value, until
  // something is appended, is literal. current is the slot's value before:
  // an entry it refers to has no other holder and is used again.
  Plain empty(const OmbraObj& literal, Plain current);

  // `x: (a; b; ...)` with at least one item a collection, which makes the
  // literal a list: a reference to it, in current's entry when current is
  // a reference (read first: an item may be current itself). No plain
  // value when memory runs out.
  Plain list(Plain current, const Plain* items, size_t count);

  // `x ++ atom` into the referenced entry where it lies, as the operator
  // makes it; false, with nothing changed, when the ordinary operator is
  // needed (another kind of atom, a list with items, nulls...).
  [[gnu::always_inline]] bool append(Plain ref, Plain atom) {
    Entry& e = entries_[ref.word];
    if (e.elem == atom.kind && e.length < e.capacity) {
      if (e.width == 8)
        std::memcpy(e.data + e.length * 8, &atom.word, 8);
      else
        std::memcpy(e.data + e.length * e.width, &atom.word, static_cast<size_t>(e.width));
      ++e.length;
      return true;
    }
    return append_slow(e, atom);
  }

  // `count x`.
  int64_t count(Plain ref) const;

  // `x @ index` of a series: the atom at a position within it; no plain
  // value for anything else, which the ordinary operator works out.
  [[gnu::always_inline]] Plain at(Plain ref, Plain index) const {
    const Entry& e = entries_[ref.word];
    if (e.elem != OmbraObj::kNoPlain && index.kind == Kind::I64 && index.word < static_cast<uint64_t>(e.length)) {
      Plain out{e.elem, 0};
      std::memcpy(&out.word, e.data + index.word * static_cast<uint64_t>(e.width), static_cast<size_t>(e.width));
      return out;
    }
    return OmbraObj::no_plain();
  }

  // `x[index]` of a list, when the item is plain: the list applied to the
  // index, as the evaluator reads a list's item. No plain value for a
  // series (applying one is an error the ordinary call reports).
  Plain item(Plain ref, Plain index) const;

  // The item of a list at a position within it, where it lies; nullptr
  // for anything else.
  [[gnu::always_inline]] const OmbraObj* list_item(Plain ref, uint64_t position) const {
    const Entry& e = entries_[ref.word];
    const OmbraObj* list = e.held ? &e.object : e.source;
    const MixedList* items = list != nullptr ? list->get_if<Kind::MixedList>() : nullptr;
    if (items == nullptr || position >= items->size()) return nullptr;
    return &(*items)[position];
  }

  // The item of a list or dictionary at an index of any kind, where it
  // lies; nullptr when the ordinary application must work it out.
  const OmbraObj* item_at(Plain ref, const OmbraObj& index) const;

  // `d[key]: value` into the dictionary the entry holds, as the tree
  // walker makes it; false, with nothing changed, when the ordinary way is
  // needed (not a dictionary, a key that is not text...).
  bool set(Plain ref, const OmbraObj& key, Plain value);

  // Gives each frame whose dictionary the run took it back as it was
  // before the run; done when a run stops, before clear.
  void restore();

  // Whether the entry is one the run made or changed: a borrowed value
  // the run left alone is still where it came from.
  bool changed(Plain ref) const { return entries_[ref.word].source == nullptr; }

  // The referenced value as the tree walker holds it; the entry gives its
  // storage away. None only when memory runs out.
  std::optional<OmbraObj> value(Plain ref);

  // Drops every entry; done at the end of each run.
  void clear();

 private:
  struct Entry {
    // A borrowed value, until the run changes it.
    const OmbraObj* source = nullptr;
    bool copyable = true;
    // A value of the entry's own, when held is set.
    OmbraObj object;
    bool held = false;
    // The value of an entry that has no items of its own.
    const OmbraObj* empty = nullptr;
    std::string name;
    // The items' kind, when the entry's items are fixed-width atoms
    // readable at data (its own buffer, or a borrowed series' storage).
    Kind elem = OmbraObj::kNoPlain;
    int width = 0;
    uint8_t* data = nullptr;
    int64_t length = 0;
    // Room in the buffer, in items; 0 for a borrowed series.
    int64_t capacity = 0;
    std::shared_ptr<arrow::ResizableBuffer> buffer;
    // A frame's local the run may take (a dictionary), and whether it has.
    OmbraObj* lender = nullptr;
    bool taken = false;
    // Of a dictionary taken: its size then, and which of those entries
    // have had their value noted in undo_.
    size_t taken_size = 0;
    std::vector<bool> noted;
    // Where the last keys written out were found in the dictionary: a
    // key keeps its place while the run holds it, as the run adds keys
    // and never removes one.
    struct KeyPlace {
      const OmbraObj* key = nullptr;
      size_t pos = 0;
    };
    static constexpr size_t kKeyPlaces = 4;
    mutable KeyPlace places[kKeyPlaces];
    mutable uint8_t next_place = 0;
  };

  // A dictionary value as it was before the run first changed it.
  struct Undo {
    uint32_t entry;
    size_t pos;
    OmbraObj value;
  };

  bool append_slow(Entry& e, Plain atom);
  // Points e at the items of a series of fixed-width atoms, read where
  // they lie.
  static void read_in_place(Entry& e, const OmbraObj& value);
  // The place of a text key in dict, the entry's dictionary; none when it
  // has no such key.
  static std::optional<size_t> place(const Entry& e, const Dict& dict, const OmbraObj& key);
  bool own(Entry& e, Kind elem, const arrow::Array* items);
  bool reserve(Entry& e, int64_t items);
  Plain add(Entry e);

  std::vector<Entry> entries_;
  // Values made by value(), kept for a second read.
  std::deque<OmbraObj> made_;
  std::vector<Undo> undo_;
};

}  // namespace brumo
