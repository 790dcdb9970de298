// Stack: the evaluation frame of one evaluation or one call: who asked,
// from which source, on which handle, how deep, which function runs, and
// the local variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/local_vars.h"
#include "value/ombra_obj.h"

namespace brumo {

class Func;

// The protocol of a network handle.
enum class IpcType : uint8_t { Q, Brumo };

// "q" / "brumo"; the debug names are "Q" / "Brumo".
const char* ipc_type_text(IpcType type);
const char* ipc_type_debug_name(IpcType type);

class Stack {
 public:
  LocalVars vars;
  const Func* current_fn = nullptr;  // not owned; set while a body runs
  size_t depth = 0;
  int64_t h = 0;
  // A root frame that runs a peer's request: "this.user" and "this.h" name
  // the connection at top level too, not only inside functions.
  bool peer_request = false;

  Stack() = default;
  Stack(std::optional<std::string> path, size_t depth, int64_t h, std::string user);
  Stack(const Stack&) = default;
  Stack& operator=(const Stack&) = default;
  Stack(Stack&&) = default;
  Stack& operator=(Stack&&) = default;
  // Inline where a call's frame ends: mostly its slots given back, no
  // texts of its own to release.
  [[gnu::always_inline]] ~Stack() {}

  // The frame of a call made from parent: same source, handle and user,
  // one level deeper, no locals yet.
  static Stack for_call(const Stack& parent) { return Stack(parent, parent.depth + 1); }
  // The frame of a call at depth made further down from ancestor (the
  // calls between having no Stack of their own): its source, handle and
  // user, as for_call passes them down unchanged.
  static Stack for_call_at(const Stack& ancestor, size_t depth) { return Stack(ancestor, depth); }

  // A root frame for a request that arrived on handle h.
  static Stack for_handle(int64_t h);

  // Who asked, empty when no one did.
  const std::string& user() const { return user_ ? *user_ : empty_text(); }

  // The source's path, empty when there is none.
  std::string path_text() const { return path_ ? *path_ : std::string(); }

  // "this.user" (when the user is set), "this.h", then the locals.
  Result<OmbraObj> get_var(std::string_view name) const;
  void set_var(std::string_view name, OmbraObj value) { vars.insert_or_assign(name, std::move(value)); }

 private:
  // A call's frame borrows its caller's texts: the caller outlives it.
  Stack(const Stack& parent, size_t child_depth)
      : depth(child_depth), h(parent.h), path_(parent.path_), user_(parent.user_) {}

  static const std::string& empty_text();

  // A root frame owns the path of the source being run and the user; the
  // frames of its calls (and their copies, made while it runs) point at
  // them, so that a call copies no text. A copy of a root frame shares
  // them. Null: none.
  std::shared_ptr<const std::string> own_path_;
  std::shared_ptr<const std::string> own_user_;
  const std::string* path_ = nullptr;
  const std::string* user_ = nullptr;
};

}  // namespace brumo
