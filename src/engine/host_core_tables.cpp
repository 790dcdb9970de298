// Table variables grown by upsert and insert. Both work on a copy of the
// stored table (sharing its columns) and store the result only when every
// step succeeded, all under one hold of the variables' write lock so that
// two writers of one table never interleave.
#include <mutex>

#include "engine/host_core.h"
#include "engine/table_rows.h"
#include "frame/column/table_append.h"

namespace brumo {
namespace {

// The rows a value stands for, ready to follow the stored table. `insert`
// takes a table's columns by name: its merge puts the key columns first,
// so the stored order is often not the order the rows arrive in.
Result<frame::DataFrame> incoming_rows(const OmbraObj& value, const frame::DataFrame& stored, const char* op,
                                       bool by_name) {
  if (const auto* items = value.get_if<Kind::MixedList>()) {
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame rows, append_list_row(*items, stored));
    return align_columns(stored, rows);
  }
  if (const auto* df = value.get_if<Kind::DataFrame>()) {
    if (!by_name) return align_columns(stored, *df);
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame rows, frame::rows_in_table_order(stored, *df));
    return align_columns(stored, rows);
  }
  return BrumoErr::Err(std::string("only allows to ") + op + " (dataframe|list) to dataframe id, got " +
                       type_name(value));
}

// A table stored for the first time: its symbol columns are put on the
// shared categories now, so later appends only ever merge shared codes.
Result<frame::DataFrame> first_table(const frame::DataFrame& df) {
  return frame::append_rows(frame::DataFrame(df.table()->Slice(0, 0)), df);
}

}  // namespace

Result<OmbraObj> HostCore::upsert(const std::string& name, const OmbraObj& value) {
  std::shared_ptr<arrow::Table> replaced_table;  // released after the lock
  VarsWriteLock guard(*this);
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    const auto* df = value.get_if<Kind::DataFrame>();
    if (df == nullptr) return BrumoErr::Err("the first upsert is required to be a dataframe, got " + type_name(value));
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame stored, first_table(*df));
    const int64_t rows = stored.height();
    add_var(name, OmbraObj::data_frame(std::move(stored)));
    return OmbraObj::i64(rows);
  }
  const auto* stored = it->second.get().get_if<Kind::DataFrame>();
  if (stored == nullptr) return BrumoErr::Err("only allows to upsert data to dataframe id");
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame rows, incoming_rows(value, *stored, "upsert", false));
  // The table the variable alone holds grows where it lies.
  Result<std::shared_ptr<arrow::Table>> old = std::shared_ptr<arrow::Table>();
  it->second.change([&](OmbraObj& held) {
    old = frame::append_rows_to(*held.get_if<Kind::DataFrame>(), rows);
    return true;
  });
  if (!old.ok()) return std::move(old).error();
  replaced_table = std::move(old).value();
  return OmbraObj::i64(rows.height());
}

Result<OmbraObj> HostCore::insert(const std::string& name, const OmbraObj& value, const std::vector<std::string>& by) {
  OmbraObj replaced;  // released after the lock
  VarsWriteLock guard(*this);
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    const auto* df = value.get_if<Kind::DataFrame>();
    if (df == nullptr) return BrumoErr::Err("the first insert is required to be a dataframe, got " + type_name(value));
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame stored, first_table(*df));
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame reduced, frame::keep_last_by_key(stored, by));
    const int64_t rows = reduced.height();
    add_var(name, OmbraObj::data_frame(std::move(reduced)));
    return OmbraObj::i64(rows);
  }
  const auto* stored = it->second.get().get_if<Kind::DataFrame>();
  if (stored == nullptr) return BrumoErr::Err("only allows to insert data to dataframe id");
  const int64_t before = stored->height();
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame rows, incoming_rows(value, *stored, "insert", true));
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame combined, frame::append_rows(*stored, rows));
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame reduced, frame::keep_last_by_key(combined, by));
  const int64_t after = reduced.height();
  replaced = it->second.exchange(OmbraObj::data_frame(std::move(reduced)));
  return OmbraObj::i64(after - before);
}

}  // namespace brumo
