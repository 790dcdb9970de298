#include "eval/side_effect_table.h"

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

// Rows whose bodies live in layers still to come report that they are not
// yet implemented; the names and parameters are final.
#define PENDING(NAME)                                                        \
  +[](const std::shared_ptr<HostCore>&, Stack&, Args) -> Result<OmbraObj> { \
    return BrumoErr::NotYetImplemented(NAME);                                \
  }

struct Row {
  const char* key;
  const char* name;  // the function's own name text
  SideEffectFn fn;
  std::vector<std::string> params;
};

std::vector<Row> rows() {
  return {
      {"eval", "eval", eval_side_effect, {"fn_args"}},
      {"evalc", "evalc", evalc_side_effect, {"string"}},
      {"evali", "evali", evali_side_effect, {"string", "limit_num"}},
      {"timeit", "timeit", timeit_builtin, {"fn_args", "times"}},
      {"parallel", "parallel", parallel_builtin, {"f", "collection"}},
      {"load", "load", load_builtin, {"hdb_path"}},
      {"exit", "exit", exit_builtin, {"exit_code"}},
      {"upsert", "upsert", upsert_builtin, {"id", "value"}},
      {"insert", "insert", insert_builtin, {"id", "by", "df"}},
      {"replay_q", "replay_q", replay_q_builtin, {"file", "start", "end", "table_names", "handle"}},
      {"replay", "replay", replay_builtin, {"file", "start", "end", "table_names", "eval", "handle"}},
      {"sub_q", "sub_q", sub_q_builtin, {"socket", "table_names"}},
      {"del", "del", del_builtin, {"id"}},
      {"drain", "drain", drain_builtin, {"id"}},
      {"tick", "tick", tick_builtin, {"index", "inc"}},
      {"lpt", "lpt", lpt_builtin, {"table", "data", "tick_index_or_col"}},
      {"tock", "tock", tock_builtin, {"index", "value"}},
      {"set", "set", set_builtin, {"id", "value"}},
      {"get", "get", get_builtin, {"id"}},
      {"tables", "tables", tables_builtin, {"start_with"}},
      {"each", "each", each_builtin, {"f", "collection"}},
      {"over", "over", over_builtin, {"f", "init_value", "collection"}},
      {"scan", "scan", scan_builtin, {"f", "init_value", "collection"}},
      {"import", "import", import_builtin, {"path"}},
      {"list", "list", list_builtin, {"pattern"}},
      {".handle.list", ".handle.list", handle_list_builtin, {}},
      {".handle.open", ".handle.open", handle_open_builtin, {"socket"}},
      {".handle.close", ".handle.close", handle_close_builtin, {"handle_num"}},
      {".handle.onDisconnected", ".handle.onDisconnected", handle_on_disconnected_builtin,
       {"handle_num", "callback"}},
      {".handle.connect", ".handle.connect", handle_connect_builtin, {"handle_num"}},
      {".handle.subscribing", ".handle.subscribing", handle_subscribing_builtin, {"handle"}},
      {".handle.exists", ".handle.exists", handle_exists_builtin, {"handle_num"}},
      {".handle.rotate", ".handle.rotate", handle_rotate_builtin, {"handle_num", "uri"}},
      {".handle.fsync", ".handle.fsync", handle_fsync_builtin, {"handle_num"}},
      {".handle.reply", ".handle.reply", handle_reply_builtin, {"handle_num", "msg"}},
      {".fn.select", ".fn.select", fn_select_builtin,
       {"table", "partitions", "where", "group", "operations", "limit"}},
      {".fn.update", ".fn.update", fn_update_builtin, {"table", "where", "group", "operations"}},
      {".fn.delete", ".fn.delete", fn_delete_builtin, {"table", "where", "columns"}},
      {".job.list", ".job.list", job_list_builtin, {}},
      {".job.add", ".job.add", job_add_builtin, {"fn_name", "start_time", "end_time", "interval", "description"}},
      {".job.addAfter", ".job.add_after", job_add_after_builtin, {"fn_name", "interval", "description"}},
      {".job.addAtTime", ".job.addAtTime", job_add_at_time_builtin, {"fn_name", "start_time", "description"}},
      {".job.get", ".job.get", job_get_builtin, {"idOrPattern"}},
      {".job.activate", ".job.activate", job_activate_builtin, {"idOrPattern"}},
      {".job.deactivate", ".job.deactivate", job_deactivate_builtin, {"idOrPattern"}},
      {".job.clear", ".job.clear", job_clear_builtin, {}},
      {"par", "par", par_builtin, {"name"}},
  };
}

}  // namespace

const FnTable& side_effect_fn_table() {
  static const FnTable table = [] {
    FnTable t;
    for (auto& row : rows()) {
      const size_t arity = row.params.size();
      t.emplace(row.key, Func::new_side_effect(row.name, row.fn, arity, std::move(row.params)));
    }
    return t;
  }();
  return table;
}

}  // namespace brumo
