#include "eval/table_builtins.h"

#include <unistd.h>

#include <cstdio>

#include "engine/host_core.h"
#include "engine/table_rows.h"
#include "frame/column/table_append.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

BrumoErr target_kind_err(const OmbraObj& id) {
  return BrumoErr::EvalErr("Expect data type 'sym' or 'df' for '1' argument , got '" + type_name(id) + "'.");
}

// A table value grown by rows (a table, or a list standing for rows); the
// value itself is not touched, the result shares its columns.
Result<frame::DataFrame> appended(const frame::DataFrame& table, const OmbraObj& value) {
  frame::DataFrame rows;
  if (const auto* items = value.get_if<Kind::MixedList>()) {
    BRUMO_ASSIGN_OR_RETURN(rows, append_list_row(*items, table));
  } else {
    rows = value.get<Kind::DataFrame>();
  }
  return frame::append_rows(table, align_columns(table, rows));
}

}  // namespace

Result<OmbraObj> upsert_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Args, ArgType::DataFrameList}));
  const OmbraObj& id = args[0];
  if (const auto* name = id.get_if<Kind::Symbol>()) return core->upsert(*name, args[1]);
  const auto* table = id.get_if<Kind::DataFrame>();
  if (table == nullptr) return target_kind_err(id);
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame out, appended(*table, args[1]));
  return OmbraObj::data_frame(std::move(out));
}

Result<OmbraObj> insert_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Args, ArgType::StrsSyms, ArgType::DataFrameList}));
  std::vector<std::string> by;
  {
    BRUMO_ASSIGN_OR_RETURN(auto names, args[1].to_str_list());
    by.assign(names.begin(), names.end());
  }
  const OmbraObj& id = args[0];
  if (const auto* name = id.get_if<Kind::Symbol>()) return core->insert(*name, args[2], by);
  const auto* table = id.get_if<Kind::DataFrame>();
  if (table == nullptr) return target_kind_err(id);
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame combined, appended(*table, args[2]));
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame out, frame::keep_last_by_key(combined, by));
  return OmbraObj::data_frame(std::move(out));
}

Result<OmbraObj> import_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  const OmbraObj& path = args[0];
  if (!path.is(Kind::String) && !path.is(Kind::Symbol)) return BrumoErr::MismatchedTypeErr("str", type_name(path));
  return core->import_source_path(stack.path_text(), std::string(*path.as_str()));
}

Result<OmbraObj> exit_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t code, args[0].to_i64());
  // Listener and handles are closed (their buffered data flushed) first;
  // then the process ends at once, from whichever thread runs this, without
  // running exit handlers that other threads' state could trip over.
  core->stop();
  std::fflush(nullptr);
  ::_exit(static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(code) & 0xFFFFFFFFu)));
}

}  // namespace brumo
