/*
 * Builds root frames and resolves names in a frame. A root frame keeps its texts in shared storage
 * and reads them through plain pointers, which stay null for an absent text.
 */
#include "value/stack.h"

namespace brumo {

const char* ipc_type_text(IpcType type) { return type == IpcType::Q ? "q" : "brumo"; }
const char* ipc_type_debug_name(IpcType type) { return type == IpcType::Q ? "Q" : "Brumo"; }

// The plain pointers read the owning ones, so those must stay declared first. An empty user name
// counts as none.
Stack::Stack(std::optional<std::string> source_path, size_t depth_, int64_t h_, std::string user_name)
    : depth(depth_),
      h(h_),
      own_path_(source_path ? std::make_shared<const std::string>(std::move(*source_path)) : nullptr),
      own_user_(user_name.empty() ? nullptr : std::make_shared<const std::string>(std::move(user_name))),
      path_(own_path_.get()),
      user_(own_user_.get()) {}

const std::string& Stack::empty_text() {
  // Never destroyed: frames on threads still running at exit refer to it.
  static const std::string& empty = *new std::string;
  return empty;
}

Stack Stack::for_handle(int64_t h) { return Stack(std::nullopt, 0, h, std::string()); }

// "this.h" hides a local of that name; "this.user" does so only when a user is set.
Result<OmbraObj> Stack::get_var(std::string_view name) const {
  if (name == "this.user" && user_ != nullptr) return OmbraObj::symbol(*user_);
  if (name == "this.h") return OmbraObj::i64(h);
  if (const OmbraObj* local = vars.find(name)) return *local;
  return BrumoErr::NameErr(std::string(name));
}


}  // namespace brumo
