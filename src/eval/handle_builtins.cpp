/*
 * Turns evaluator arguments into native numbers and strings for the handle operations of HostCore,
 * whose result or error is passed back. Conversions come first, so a bad argument returns its
 * error before the engine is touched. No function checks the size of args before indexing it, so
 * the caller must supply as many arguments as are read.
 */
#include "eval/handle_builtins.h"

#include "engine/host_core.h"

namespace brumo {

Result<OmbraObj> handle_list_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args) {
  return core->list_handle();
}

Result<OmbraObj> handle_close_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  return core->close_handle(num);
}

// A number without a handle gives false; an argument that to_i64 rejects is an error.
Result<OmbraObj> handle_exists_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  return OmbraObj::boolean(core->has_handle(num));
}

Result<OmbraObj> handle_on_disconnected_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  BRUMO_ASSIGN_OR_RETURN(std::string_view name, args[1].as_str());
  // as_str yields only a view, so the engine is given a string of its own.
  BRUMO_TRY(core->set_on_disconnected(num, std::string(name)));
  return OmbraObj::null();
}

Result<OmbraObj> handle_open_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string_view text, args[0].as_str());
  // Shares open_handle with handle_connect_builtin: here the text comes with number 0, there the
  // number with an empty text.
  return core->open_handle(std::string(text), 0);
}

Result<OmbraObj> handle_connect_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  return core->open_handle(std::string(), num);
}

Result<OmbraObj> handle_fsync_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  return core->fsync_handle(num);
}

Result<OmbraObj> handle_rotate_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  BRUMO_ASSIGN_OR_RETURN(std::string_view uri, args[1].as_str());
  return core->rotate_handle(num, std::string(uri));
}

Result<OmbraObj> handle_reply_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  // args[1] is passed on unconverted, whatever its kind.
  return core->async_send(num, args[1]);
}

}  // namespace brumo
