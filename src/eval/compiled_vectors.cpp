#include "eval/compiled_vectors.h"

#include <arrow/api.h>

#include <algorithm>

#include "base/sole_owner.h"
#include "builtins/operators/concat_in_place.h"
#include "eval/atom_calls.h"

namespace brumo {
namespace {

using Plain = OmbraObj::Plain;

// A buffer's first room: a few appends before the first doubling.
constexpr int64_t kFirstRoom = 16;

// The atom kind whose one-element series has this type, or none.
Kind kind_of_type(const arrow::DataType& type) {
  for (int k = static_cast<int>(Kind::U8); k <= static_cast<int>(Kind::F64); ++k) {
    const std::shared_ptr<arrow::DataType>& fixed = ops::fixed_atom_type(static_cast<Kind>(k));
    if (fixed && fixed->Equals(type)) return static_cast<Kind>(k);
  }
  return OmbraObj::kNoPlain;
}

int width_of(Kind kind) { return ops::fixed_atom_type(kind)->bit_width() / 8; }

}  // namespace

Plain CompiledVectors::add(Entry e) {
  entries_.push_back(std::move(e));
  return Plain{kRefKind, static_cast<uint64_t>(entries_.size() - 1)};
}

void CompiledVectors::read_in_place(Entry& e, const OmbraObj& value) {
  // A series of one chunk of fixed-width values without nulls is read in
  // place.
  if (const frame::Series* series = value.get_if<Kind::Series>()) {
    const std::shared_ptr<arrow::ChunkedArray>& column = series->data();
    if (column && column->num_chunks() == 1 && column->null_count() == 0) {
      const std::shared_ptr<arrow::ArrayData>& data = column->chunk(0)->data();
      const Kind elem = kind_of_type(*column->type());
      if (elem != OmbraObj::kNoPlain && data->buffers.size() == 2 && data->buffers[1] != nullptr &&
          data->buffers[1]->is_cpu()) {
        e.elem = elem;
        e.width = width_of(elem);
        // Only read through: capacity stays 0, so nothing is written here.
        e.data = const_cast<uint8_t*>(data->buffers[1]->data()) + data->offset * e.width;
        e.length = data->length;
      }
    }
  }
}

Plain CompiledVectors::borrow(const OmbraObj& value, bool copyable) {
  if (!borrowable(value)) return OmbraObj::no_plain();
  Entry e;
  e.source = &value;
  e.copyable = copyable;
  read_in_place(e, value);
  return add(std::move(e));
}

Plain CompiledVectors::lend(OmbraObj& value) {
  const Plain ref = borrow(value, false);
  if (ref.ok() && value.is(Kind::Dict)) entries_.back().lender = &value;
  return ref;
}

Plain CompiledVectors::hold(OmbraObj value, Plain current) {
  if (!borrowable(value)) return OmbraObj::no_plain();
  Entry e;
  e.object = std::move(value);
  e.held = true;
  // The series' storage is kept alive by the entry's own value, wherever
  // the entry moves.
  read_in_place(e, e.object);
  if (is_ref(current) && !entries_[current.word].taken) {
    entries_[current.word] = std::move(e);
    return current;
  }
  return add(std::move(e));
}

Plain CompiledVectors::empty(const OmbraObj& literal, Plain current) {
  // A dictionary taken from a frame stays in its entry, to be given back
  // if the run stops.
  if (is_ref(current) && !entries_[current.word].taken) {
    // The slot's entry has no other holder: it starts afresh, keeping a
    // buffer no one else took.
    Entry& e = entries_[current.word];
    std::shared_ptr<arrow::ResizableBuffer> buffer = std::move(e.buffer);
    e = Entry{};
    e.empty = &literal;
    if (buffer && sole_owner(buffer)) e.buffer = std::move(buffer);
    return current;
  }
  Entry e;
  e.empty = &literal;
  return add(std::move(e));
}

Plain CompiledVectors::list(Plain current, const Plain* items, size_t count) {
  MixedList out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!is_ref(items[i])) {
      out.push_back(OmbraObj::from_plain(items[i]));
      continue;
    }
    std::optional<OmbraObj> item = value(items[i]);
    if (!item) return OmbraObj::no_plain();
    out.push_back(std::move(*item));
  }
  OmbraObj made = OmbraObj::list(std::move(out));
  if (is_ref(current) && !entries_[current.word].taken) {
    Entry& e = entries_[current.word];
    if (!e.held) {
      e = Entry{};
    } else {
      // Nothing read in place of a value the entry gives up.
      e.elem = OmbraObj::kNoPlain;
      e.data = nullptr;
      e.length = 0;
      for (Entry::KeyPlace& p : e.places) p = Entry::KeyPlace{};
    }
    e.object = std::move(made);
    e.held = true;
    return current;
  }
  Entry e;
  e.object = std::move(made);
  e.held = true;
  return add(std::move(e));
}

bool CompiledVectors::reserve(Entry& e, int64_t items) {
  const int64_t bytes = items * e.width;
  if (!e.buffer) {
    auto made = arrow::AllocateResizableBuffer(bytes);
    if (!made.ok()) return false;
    e.buffer = std::shared_ptr<arrow::ResizableBuffer>(std::move(*made));
  } else if (!e.buffer->Reserve(bytes).ok()) {
    return false;
  }
  e.data = e.buffer->mutable_data();
  e.capacity = e.buffer->capacity() / e.width;
  return true;
}

bool CompiledVectors::own(Entry& e, Kind elem, const arrow::Array* items) {
  const int width = width_of(elem);
  const int64_t length = items == nullptr ? 0 : items->length();
  if (e.buffer && !sole_owner(e.buffer)) e.buffer.reset();
  e.elem = elem;
  e.width = width;
  e.length = 0;
  e.capacity = 0;
  if (!reserve(e, std::max(kFirstRoom, 2 * length))) {
    e.elem = OmbraObj::kNoPlain;
    return false;
  }
  if (items != nullptr) {
    const arrow::ArrayData& data = *items->data();
    std::memcpy(e.data, data.buffers[1]->data() + data.offset * width, static_cast<size_t>(length * width));
    e.length = length;
  }
  return true;
}

bool CompiledVectors::append_slow(Entry& e, Plain atom) {
  if (e.held || !ops::fixed_atom_type(atom.kind)) return false;
  if (e.source != nullptr) {
    // The first change of a borrowed value: the entry takes a copy of its
    // own. A series keeps its name; an empty list becomes a series of the
    // atom, as `() ++ atom` does.
    if (const frame::Series* series = e.source->get_if<Kind::Series>()) {
      if (e.elem != atom.kind || !e.copyable) return false;
      const std::shared_ptr<arrow::ChunkedArray>& column = series->data();
      const OmbraObj* source = e.source;
      const std::string name = series->name();
      e.source = nullptr;
      if (!own(e, atom.kind, column->chunk(0).get())) {
        e.source = source;
        return false;
      }
      e.name = name;
    } else {
      const MixedList* items = e.source->get_if<Kind::MixedList>();
      if (items == nullptr || !items->empty()) return false;
      const OmbraObj* source = e.source;
      e = Entry{};
      e.empty = source;
    }
  }
  if (e.elem == OmbraObj::kNoPlain) {
    const MixedList* items = e.empty == nullptr ? nullptr : e.empty->get_if<Kind::MixedList>();
    if (items == nullptr || !items->empty() || !own(e, atom.kind, nullptr)) return false;
  }
  if (e.elem != atom.kind) return false;
  if (e.length == e.capacity && !reserve(e, std::max(kFirstRoom, 2 * e.capacity))) return false;
  return append(Plain{kRefKind, static_cast<uint64_t>(&e - entries_.data())}, atom);
}

int64_t CompiledVectors::count(Plain ref) const {
  const Entry& e = entries_[ref.word];
  if (e.held) return static_cast<int64_t>(e.object.len());
  if (e.source != nullptr) return static_cast<int64_t>(e.source->len());
  if (e.elem != OmbraObj::kNoPlain) return e.length;
  return static_cast<int64_t>(e.empty->len());
}

Plain CompiledVectors::item(Plain ref, Plain index) const {
  const Entry& e = entries_[ref.word];
  const OmbraObj* list = e.held ? &e.object
                         : e.source != nullptr ? e.source
                         : (e.elem == OmbraObj::kNoPlain ? e.empty : nullptr);
  if (list == nullptr || !item_collection(*list) || index.kind == kRefKind || index.kind == Kind::DelayedArg)
    return OmbraObj::no_plain();
  return plain_item(*list, OmbraObj::from_plain(index));
}

std::optional<size_t> CompiledVectors::place(const Entry& e, const Dict& dict, const OmbraObj& key) {
  for (const Entry::KeyPlace& p : e.places)
    if (p.key == &key) return p.pos;
  const std::string& name = key.is(Kind::Symbol) ? key.get<Kind::Symbol>() : key.get<Kind::String>();
  const OmbraObj* found = dict.find(name);
  if (found == nullptr) return std::nullopt;
  const auto pos = static_cast<size_t>(found - &dict.value_at(0));
  e.places[e.next_place] = Entry::KeyPlace{&key, pos};
  e.next_place = static_cast<uint8_t>((e.next_place + 1) % Entry::kKeyPlaces);
  return pos;
}

const OmbraObj* CompiledVectors::item_at(Plain ref, const OmbraObj& index) const {
  const Entry& e = entries_[ref.word];
  const OmbraObj* list = e.held ? &e.object
                         : e.source != nullptr ? e.source
                         : (e.elem == OmbraObj::kNoPlain ? e.empty : nullptr);
  if (list == nullptr || !item_collection(*list)) return nullptr;
  // A dictionary's item by a key written out: found where it was before.
  const Dict* dict = list->get_if<Kind::Dict>();
  if (dict != nullptr && (index.is(Kind::Symbol) || index.is(Kind::String)))
    if (const std::optional<size_t> pos = place(e, *dict, index)) return &dict->value_at(*pos);
  return item_in_place(*list, index);
}

bool CompiledVectors::set(Plain ref, const OmbraObj& key, Plain value) {
  if (!key.is(Kind::Symbol) && !key.is(Kind::String)) return false;
  if (value.kind == kRefKind || value.kind == Kind::DelayedArg) return false;
  Entry& e = entries_[ref.word];
  if (!e.held) {
    if (e.source == nullptr || !e.source->is(Kind::Dict)) return false;
    if (e.lender != nullptr) {
      // The frame's own dictionary: shared items are copied below, as the
      // tree walker's change copies them.
      e.object = std::move(*e.lender);
      e.taken = true;
      e.taken_size = std::as_const(e.object).get<Kind::Dict>().size();
      e.noted.assign(e.taken_size, false);
    } else {
      // An argument, which its caller still holds: copied on the change.
      e.object = *e.source;
    }
    e.source = nullptr;
    e.held = true;
  }
  if (!e.object.is(Kind::Dict)) return false;
  // The change index_assign_in_place makes, the key's place found once.
  Dict& dict = e.object.get<Kind::Dict>();  // private to the entry from here on
  if (const std::optional<size_t> pos = place(e, dict, key)) {
    OmbraObj& held = dict.value_at(*pos);
    if (e.taken && *pos < e.taken_size && !e.noted[*pos]) {
      e.noted[*pos] = true;
      undo_.push_back(Undo{static_cast<uint32_t>(ref.word), *pos, held});
    }
    held.assign(value);
    return true;
  }
  const std::string& name = key.is(Kind::Symbol) ? key.get<Kind::Symbol>() : key.get<Kind::String>();
  dict.insert(name, OmbraObj::from_plain(value));
  return true;
}

void CompiledVectors::restore() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
    entries_[it->entry].object.get<Kind::Dict>().value_at(it->pos) = std::move(it->value);
  undo_.clear();
  for (Entry& e : entries_) {
    if (!e.taken) continue;
    // Keys added by the run were added last.
    Dict& dict = e.object.get<Kind::Dict>();
    while (dict.size() > e.taken_size) {
      const std::string last = dict.key_at(dict.size() - 1);
      dict.erase(last);
    }
    *e.lender = std::move(e.object);
    e.taken = false;
  }
}

std::optional<OmbraObj> CompiledVectors::value(Plain ref) {
  Entry& e = entries_[ref.word];
  if (e.held) return e.object;
  if (e.source != nullptr) return *e.source;
  if (e.elem == OmbraObj::kNoPlain) return *e.empty;
  if (!e.buffer->Resize(e.length * e.width, /*shrink_to_fit=*/false).ok()) return std::nullopt;
  std::shared_ptr<arrow::Buffer> values = std::move(e.buffer);
  auto array = arrow::MakeArray(
      arrow::ArrayData::Make(ops::fixed_atom_type(e.elem), e.length, {nullptr, std::move(values)}, 0));
  OmbraObj out = OmbraObj::series(frame::Series(std::move(e.name), std::move(array)));
  // A value both returned and left in a local is read twice: the same
  // value again.
  made_.push_back(out);
  e = Entry{};
  e.empty = &made_.back();
  return out;
}

void CompiledVectors::clear() {
  entries_.clear();
  made_.clear();
  undo_.clear();
}

}  // namespace brumo
