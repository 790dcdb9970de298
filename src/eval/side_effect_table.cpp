/*
 * Binds the language names of the state-touching built-ins to their C++ callbacks. The rows are
 * compile-time constants; the first call of the accessor has fn_table turn them into an FnTable,
 * and later calls return that same table. The callbacks themselves live in the evaluator, broker
 * and job sources, so a new built-in of this sort needs both a function there and a row here.
 */
#include "eval/side_effect_table.h"

#include "builtins/built_in_row.h"
#include "eval/eval_builtins.h"
#include "eval/handle_builtins.h"
#include "eval/iter_builtins.h"
#include "eval/query_builtins.h"
#include "eval/table_builtins.h"
#include "eval/var_builtins.h"
#include "net/broker/broker_builtins.h"
#include "net/jobs/job_builtins.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// Each row gives the name used in source, the parameter names in order, the callback and the
// module tag. The callbacks read their arguments by position, so the names must follow that order:
// insert_builtin takes args[0] as the target, args[1] as the key columns and args[2] as the rows,
// which matches id, by, df. Similar rows can differ in position: `handle` is the fifth parameter
// of replay_q but the sixth of replay, where `eval` comes before it. An empty parameter list, as
// for .job.clear, names no arguments.
constexpr BuiltInRow kRows[] = {
    {"eval", {"fn_args"}, &eval_side_effect, SideEffect},
    {"evalc", {"string"}, &evalc_side_effect, SideEffect},
    {"evali", {"string", "limit_num"}, &evali_side_effect, SideEffect},
    {"timeit", {"fn_args", "times"}, &timeit_builtin, SideEffect},
    {"parallel", {"f", "collection"}, &parallel_builtin, SideEffect},
    {"load", {"hdb_path"}, &load_builtin, SideEffect},
    {"exit", {"exit_code"}, &exit_builtin, SideEffect},
    {"upsert", {"id", "value"}, &upsert_builtin, SideEffect},
    {"insert", {"id", "by", "df"}, &insert_builtin, SideEffect},
    {"replay_q", {"file", "start", "end", "table_names", "handle"}, &replay_q_builtin, SideEffect},
    {"replay", {"file", "start", "end", "table_names", "eval", "handle"}, &replay_builtin, SideEffect},
    {"sub_q", {"socket", "table_names"}, &sub_q_builtin, SideEffect},
    {"del", {"id"}, &del_builtin, SideEffect},
    {"drain", {"id"}, &drain_builtin, SideEffect},
    {"tick", {"index", "inc"}, &tick_builtin, SideEffect},
    {"lpt", {"table", "data", "tick_index_or_col"}, &lpt_builtin, SideEffect},
    {"tock", {"index", "value"}, &tock_builtin, SideEffect},
    {"set", {"id", "value"}, &set_builtin, SideEffect},
    {"get", {"id"}, &get_builtin, SideEffect},
    {"tables", {"start_with"}, &tables_builtin, SideEffect},
    {"each", {"f", "collection"}, &each_builtin, SideEffect},
    {"over", {"f", "init_value", "collection"}, &over_builtin, SideEffect},
    {"scan", {"f", "init_value", "collection"}, &scan_builtin, SideEffect},
    {"import", {"path"}, &import_builtin, SideEffect},
    {"list", {"pattern"}, &list_builtin, SideEffect},
    {".handle.list", {}, &handle_list_builtin, SideEffect},
    {".handle.open", {"socket"}, &handle_open_builtin, SideEffect},
    {".handle.close", {"handle_num"}, &handle_close_builtin, SideEffect},
    {".handle.onDisconnected", {"handle_num", "callback"}, &handle_on_disconnected_builtin, SideEffect},
    {".handle.connect", {"handle_num"}, &handle_connect_builtin, SideEffect},
    {".handle.subscribing", {"handle"}, &handle_subscribing_builtin, SideEffect},
    {".handle.exists", {"handle_num"}, &handle_exists_builtin, SideEffect},
    {".handle.rotate", {"handle_num", "uri"}, &handle_rotate_builtin, SideEffect},
    {".handle.fsync", {"handle_num"}, &handle_fsync_builtin, SideEffect},
    {".handle.reply", {"handle_num", "msg"}, &handle_reply_builtin, SideEffect},
    {".fn.select", {"table", "partitions", "where", "group", "operations", "limit"}, &fn_select_builtin, SideEffect},
    {".fn.update", {"table", "where", "group", "operations"}, &fn_update_builtin, SideEffect},
    {".fn.delete", {"table", "where", "columns"}, &fn_delete_builtin, SideEffect},
    {".job.list", {}, &job_list_builtin, SideEffect},
    {".job.add", {"fn_name", "start_time", "end_time", "interval", "description"}, &job_add_builtin, SideEffect},
    {".job.addAfter", {"fn_name", "interval", "description"}, &job_add_after_builtin, SideEffect, ".job.add_after"},
    {".job.addAtTime", {"fn_name", "start_time", "description"}, &job_add_at_time_builtin, SideEffect},
    {".job.get", {"idOrPattern"}, &job_get_builtin, SideEffect},
    {".job.activate", {"idOrPattern"}, &job_activate_builtin, SideEffect},
    {".job.deactivate", {"idOrPattern"}, &job_deactivate_builtin, SideEffect},
    {".job.clear", {}, &job_clear_builtin, SideEffect},
    {"par", {"name"}, &par_builtin, SideEffect},
};

}  // namespace

// The returned reference stays valid until the process ends, so callers may hold on to it. Being
// const, the table can't be altered through it.
const FnTable& side_effect_fn_table() {
  // Initialisation of a function-local static runs once even when several threads arrive together;
  // the others wait until the table is built.
  static const FnTable& table = *new FnTable(fn_table(kRows));  // never destroyed: read by engine threads at exit
  return table;
}

}  // namespace brumo
