// Global variables and their listings.
#include <arrow/api.h>

#include "engine/host_core.h"
#include "eval/value_services.h"
#include "frame/column/dataframe.h"
#include "frame/column/table_append.h"

namespace brumo {
namespace {

// The separator goes before every name but the first: a and b give "a|b", and an empty list gives
// an empty string.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + names[i];
  return out;
}

// For f with parameters x and y this gives "f[x; y]" when tarvik is set and "f(x, y)" otherwise.
// Without parameters the brackets still appear.
std::string call_text(bool tarvik, const std::string& name, const std::vector<std::string>& params) {
  std::string out = name + (tarvik ? "[" : "(");
  for (size_t i = 0; i < params.size(); ++i) out += (i ? (tarvik ? "; " : ", ") : "") + params[i];
  return out + (tarvik ? "]" : ")");
}

Result<std::shared_ptr<arrow::Array>> string_array(const std::vector<std::string>& items) {
  arrow::StringBuilder builder;
  for (const auto& s : items) {
    auto st = builder.Append(s);
    if (!st.ok()) return BrumoErr::EvalErr(st.ToString());
  }
  std::shared_ptr<arrow::Array> out;
  auto st = builder.Finish(&out);
  if (!st.ok()) return BrumoErr::EvalErr(st.ToString());
  return out;
}

// Rows held column by column. Whoever adds a row must push to all five vectors, because table()
// takes the row count from name alone and Arrow's Table::Make does not check the column lengths
// against it.
struct Listing {
  std::vector<std::string> name, display, type, columns;
  std::vector<bool> is_built_in;

  Result<std::shared_ptr<arrow::Table>> table() const {
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    // The order here must match the first four schema fields below; the flags are appended
    // afterwards as the fifth.
    for (const auto* col : {&name, &display, &type, &columns}) {
      BRUMO_ASSIGN_OR_RETURN(auto a, string_array(*col));
      arrays.push_back(std::move(a));
    }
    arrow::BooleanBuilder flags;
    auto st = flags.AppendValues(is_built_in);
    std::shared_ptr<arrow::Array> flag_array;
    if (st.ok()) st = flags.Finish(&flag_array);
    if (!st.ok()) return BrumoErr::EvalErr(st.ToString());
    arrays.push_back(std::move(flag_array));
    auto schema = arrow::schema({arrow::field("name", arrow::utf8()), arrow::field("display", arrow::utf8()),
                                 arrow::field("type", arrow::utf8()), arrow::field("columns", arrow::utf8()),
                                 arrow::field("is_built_in", arrow::boolean())});
    return arrow::Table::Make(schema, arrays, static_cast<int64_t>(name.size()));
  }
};

// compare() clips to the length of s, so a name shorter than the prefix simply differs. An empty
// prefix matches every name.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

Result<OmbraObj> HostCore::get_var(const std::string& name) const {
  std::shared_lock guard(vars_lock_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return BrumoErr::NameErr(name);
  return it->second.get();
}

bool HostCore::read_var(const std::string& name, OmbraObj& out) const {
  std::shared_lock guard(vars_lock_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return false;
  out = it->second.get();
  return true;
}

Result<OmbraObj> HostCore::get_var(const std::string& name, uint64_t& fn_version) const {
  std::shared_lock guard(vars_lock_);
  // Read under the same shared lock as the lookup, so version and value belong together: set_var,
  // add_var and del_var bump it under the write lock, which is also why a relaxed load is enough.
  // It is filled in even when the name turns out to be missing.
  fn_version = fn_version_.load(std::memory_order_relaxed);
  auto it = vars_.find(name);
  if (it == vars_.end()) return BrumoErr::NameErr(name);
  return it->second.get();
}

// Tries the caller's slot first and searches the map only when slot_entry yields nothing, then
// refills the slot for the next call. An unknown name returns false and leaves out untouched.
bool HostCore::read_var(const std::string& name, OmbraObj& out, VarSlot& slot) const {
  std::shared_lock guard(vars_lock_);
  auto* entry = slot_entry(name, slot);
  if (entry == nullptr) {
    auto it = vars_.find(name);
    if (it == vars_.end()) return false;
    // Map entries are stable, and a const engine's table is only changed
    // under the write lock; the slot hands it back to this engine only.
    entry = const_cast<std::pair<const std::string, VarCell>*>(&*it);
    slot = VarSlot{this, names_version_.load(std::memory_order_relaxed), entry};
  }
  out = entry->second.get();
  return true;
}

// Forwards with a throwaway slot, so both overloads follow the same rules for versions and for
// releasing the old value.
void HostCore::set_var(const std::string& name, OmbraObj value) {
  VarSlot slot;
  set_var(name, std::move(value), slot);
}

void HostCore::set_var(const std::string& name, OmbraObj value, VarSlot& slot) {
  // Declared before the guard because locals are destroyed in reverse order: the old value dies
  // after the lock is gone on every path.
  OmbraObj replaced;
  VarsWriteLock guard(*this);
  auto* entry = slot_entry(name, slot);
  if (entry == nullptr) {
    auto it = vars_.find(name);
    if (it == vars_.end()) {
      entry = add_var(name, std::move(value));
      // The slot must be filled after add_var, which moves the names version; a version read
      // earlier would already be out of date.
      slot = VarSlot{this, names_version_.load(std::memory_order_relaxed), entry};
      return;
    }
    entry = &*it;
    slot = VarSlot{this, names_version_.load(std::memory_order_relaxed), entry};
  }
  // Either side counts: overwriting a function with a number changes what the name means to a
  // caller just as defining one does. The test has to come before value is moved from below.
  if (value.is(Kind::Fn) || entry->second.get().is(Kind::Fn)) bump_fn_version();
  // A plain old value has nothing to release: overwrite it in place.
  if (value_detail::is_plain(entry->second.get().kind())) {
    entry->second.set(std::move(value));
    return;
  }
  replaced = entry->second.exchange(std::move(value));
  guard.unlock();  // the replaced value is released outside the lock
}

// The caller holds the write lock and has checked that the name is absent; for a name already
// present, neither branch would store the new value. A node retired by del_var is reused when
// there is one, otherwise the map allocates a new one. The returned pointer stays good across
// later insertions, since map nodes do not move.
std::pair<const std::string, VarCell>* HostCore::add_var(const std::string& name, OmbraObj value) {
  std::pair<const std::string, VarCell>* entry;
  if (retired_vars_.empty()) {
    entry = &*vars_.try_emplace(name, std::move(value)).first;
  } else {
    VarTable::node_type node = std::move(retired_vars_.back());
    retired_vars_.pop_back();
    // A key can be changed only while its node is outside the map, so the renaming comes before
    // the insert.
    node.key() = name;
    node.mapped().set(std::move(value));
    entry = &*vars_.insert(std::move(node)).position;
  }
  // Both versions move for every new name, whatever its value, unlike an overwrite in set_var,
  // which bumps only the function version and only when a function is involved.
  bump_fn_version();
  bump_names_version();
  return entry;
}

// Hands the removed value to the caller, so its payload is not destroyed under the lock. An
// unknown name gives null and leaves both versions alone.
OmbraObj HostCore::del_var(const std::string& name) {
  OmbraObj value;
  VarsWriteLock guard(*this);
  auto it = vars_.find(name);
  if (it == vars_.end()) return OmbraObj::null();
  bump_fn_version();
  bump_names_version();
  // Extracting instead of erasing keeps the node's memory alive in retired_vars_, so an entry
  // pointer still held in some VarSlot does not dangle.
  VarTable::node_type node = vars_.extract(it);
  // Swapping in null keeps a retired node from holding on to a large table until it is reused.
  value = node.mapped().exchange(OmbraObj::null());
  retired_vars_.push_back(std::move(node));
  return value;
}

bool HostCore::has_var(const std::string& name) const {
  std::shared_lock guard(vars_lock_);
  return vars_.count(name) != 0;
}

size_t HostCore::vars_len() const {
  std::shared_lock guard(vars_lock_);
  return vars_.size();
}

OmbraObj HostCore::table_names(const std::string& prefix) const {
  std::vector<std::string> names;
  {
    std::shared_lock guard(vars_lock_);
    for (const auto& [name, cell] : vars_)
      if (cell.get().is(Kind::DataFrame) && starts_with(name, prefix)) names.push_back(name);
  }
  // The array is built from copied names after the lock is released, so writers do not wait for
  // Arrow. If building fails, the caller gets an empty series instead of an error.
  auto array = string_array(names);
  if (!array.ok()) return OmbraObj::series(frame::Series("table_names", std::make_shared<arrow::StringArray>(0, nullptr, nullptr)));
  return OmbraObj::series(frame::Series("table_names", *array));
}

// Takes the rows out and leaves an empty table under one write lock, so no upsert or insert can
// slip in between and lose rows. A table of 5 rows is returned whole, and the variable then holds
// 0 rows. If emptied() fails, the variable keeps its table.
Result<OmbraObj> HostCore::drain(const std::string& name) {
  VarsWriteLock guard(*this);
  auto it = vars_.find(name);
  if (it == vars_.end()) return BrumoErr::NameErr(name);
  const auto* df = it->second.get().get_if<Kind::DataFrame>();
  if (df == nullptr) return BrumoErr::Err("drain only supports dataframe variables");
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame empty, frame::emptied(*df));
  return it->second.exchange(OmbraObj::data_frame(std::move(empty)));
}

std::map<std::string, std::string> HostCore::get_displayed_vars() const {
  std::map<std::string, std::string> out;
  std::shared_lock guard(vars_lock_);
  for (const auto& [name, cell] : vars_) {
    const OmbraObj& value = cell.get();
    if (const auto* fn = value.get_if<Kind::Fn>()) {
      // Functions appear only when arg_num equals the number of parameters; one with 2 parameters
      // and an arg_num of 1 is left out.
      if ((*fn)->arg_num == (*fn)->params.size()) out.emplace(name, call_text(tarvik, name, (*fn)->params));
      continue;
    }
    out.emplace(name, summary_text(value));
  }
  return out;
}

// The pattern is a plain prefix, without wildcards. Variables and par_df tables are read under
// their own locks, one after the other and never both at once, so the two halves of the listing
// may reflect slightly different moments.
Result<OmbraObj> HostCore::list_vars(const std::string& pattern) const {
  Listing rows;
  {
    std::shared_lock guard(vars_lock_);
    for (const auto& [name, cell] : vars_) {
      if (!starts_with(name, pattern)) continue;
      const OmbraObj& value = cell.get();
      rows.name.push_back(name);
      rows.display.push_back(display_text(value));
      rows.type.push_back(type_name(value));
      const auto* df = value.get_if<Kind::DataFrame>();
      rows.columns.push_back(df ? join_names(df->column_names()) : std::string());
      const auto* fn = value.get_if<Kind::Fn>();
      rows.is_built_in.push_back(fn && (*fn)->is_built_in_fn);
    }
  }
  {
    std::shared_lock guard(par_df_lock_);
    for (const auto& [name, table] : par_df_) {
      if (!starts_with(name, pattern)) continue;
      rows.name.push_back(name);
      rows.display.push_back(std::string("([] `par_df ") + name + ", " + df_type_text(table->df_type) + ")");
      rows.type.push_back("par_df");
      // The zero-row schema gives the columns; a table without one lists none.
      std::vector<std::string> cols;
      if (table->empty_schema)
        for (const auto& field : table->empty_schema->fields()) cols.push_back(field->name());
      rows.columns.push_back(join_names(cols));
      rows.is_built_in.push_back(false);
    }
  }
  BRUMO_ASSIGN_OR_RETURN(auto table, rows.table());
  return OmbraObj::data_frame(frame::DataFrame(table));
}

}  // namespace brumo
