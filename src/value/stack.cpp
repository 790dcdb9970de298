#include "value/stack.h"

namespace brumo {

const char* ipc_type_text(IpcType type) { return type == IpcType::Q ? "q" : "brumo"; }
const char* ipc_type_debug_name(IpcType type) { return type == IpcType::Q ? "Q" : "Brumo"; }

Stack::Stack(std::optional<std::string> path_, size_t depth_, int64_t h_, std::string user_)
    : user(std::move(user_)),
      path(path_ ? std::make_shared<const std::string>(std::move(*path_)) : nullptr),
      depth(depth_),
      h(h_) {}

Stack Stack::for_handle(int64_t h) { return Stack(std::nullopt, 0, h, std::string()); }

Result<OmbraObj> Stack::get_var(std::string_view name) const {
  if (name == "this.user" && !user.empty()) return OmbraObj::symbol(user);
  if (name == "this.h") return OmbraObj::i64(h);
  if (const OmbraObj* local = vars.find(name)) return *local;
  return BrumoErr::NameErr(std::string(name));
}


}  // namespace brumo
