// sub_q: subscribes the engine to a q publisher. The publisher answers the
// subscription request with its message log's path and length and the
// schemas of the subscribed tables; the engine takes the schemas (keeping
// tables it already has), replays the log up to that length, then reads
// the live updates on the handle.
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "eval/handle_builtins.h"

namespace brumo {
namespace {

constexpr std::string_view kSideEffectTarget = "brumo_core::side_effect_fn";

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

}  // namespace

Result<OmbraObj> sub_q_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  const OmbraObj& socket = args[0];
  const OmbraObj& table_names = args[1];
  const size_t named = table_names.len();
  int64_t handle = 0;
  if (const auto* number = socket.get_if<Kind::I64>()) {
    handle = *number;
  } else if (socket.is(Kind::String) || socket.is(Kind::Symbol)) {
    BRUMO_ASSIGN_OR_RETURN(auto address, socket.as_str());
    BRUMO_ASSIGN_OR_RETURN(auto opened, core->open_handle(std::string(address), 0));
    BRUMO_ASSIGN_OR_RETURN(handle, opened.to_i64());
  } else {
    return BrumoErr::EvalErr("expect symbol, string or i64, got '" + type_name(socket) + "'");
  }
  MixedList request{OmbraObj::symbol("sub"), table_names};
  BRUMO_ASSIGN_OR_RETURN(auto reply, core->sync_call(handle, OmbraObj::list(std::move(request))));
  BRUMO_ASSIGN_OR_RETURN(auto items, reply.to_items());
  if (items.size() < 3)
    return BrumoErr::Err("the subscription reply holds " + std::to_string(items.size()) + " items, expected 3");
  log_record(LogLevel::Info, kSideEffectTarget, "log_file: " + items[0].fmt());
  const OmbraObj schemas = items[2];
  const auto* tables = schemas.get_if<Kind::Dict>();
  if (tables == nullptr) return BrumoErr::MismatchedTypeErr("dict", type_name(schemas));
  std::vector<std::string> names;
  for (const auto& [name, value] : *tables) names.push_back(name);
  log_record(LogLevel::Info, kSideEffectTarget, "subscribe to tables: " + quoted_names(names));
  for (const auto& [name, value] : *tables) {
    if (core->has_var(name)) {
      log_record(LogLevel::Warn, kSideEffectTarget, "variable '" + name + "' already exists");
      continue;
    }
    core->set_var(name, value);
  }
  BRUMO_ASSIGN_OR_RETURN(int64_t ticks, core->get_tick_count(static_cast<uint64_t>(stack.h)));
  BRUMO_ASSIGN_OR_RETURN(auto path, items[0].as_str());
  BRUMO_ASSIGN_OR_RETURN(int64_t end, items[1].to_i64());
  const int64_t start = named == 0 ? ticks : 0;
  BRUMO_ASSIGN_OR_RETURN(auto replayed, core->replay_q(std::string(path), start, end, names, handle));
  (void)replayed;
  BRUMO_TRY(core->subscribe(handle));
  return schemas;
}

}  // namespace brumo
