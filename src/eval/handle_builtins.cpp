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

Result<OmbraObj> handle_exists_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  return OmbraObj::boolean(core->has_handle(num));
}

Result<OmbraObj> handle_on_disconnected_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t num, args[0].to_i64());
  BRUMO_ASSIGN_OR_RETURN(std::string_view name, args[1].as_str());
  BRUMO_TRY(core->set_on_disconnected(num, std::string(name)));
  return OmbraObj::null();
}

}  // namespace brumo
