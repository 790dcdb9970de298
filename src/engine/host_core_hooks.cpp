// Hooked evaluation of received requests and the connection and bad-message
// hook runners. A hook slot holds a name, resolved against the globals at
// every call; no lock is held while a hook runs.
#include <arrow/api.h>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "eval/evaluator.h"

namespace brumo {
namespace {

// Runs user-defined hooks around request evaluation, on connection events and on bad messages.
// Each runner fetches the hook's name, turns it into a function with resolve_hook and calls it
// through call_hook on the engine stack. A problem with the pre-eval hook becomes the result of
// the request, while problems with the other hooks are logged and do not change what was
// evaluated.
const char* hook_kind_text(HookKind kind) {
  switch (kind) {
    case HookKind::PreEval: return "pre-eval";
    case HookKind::PostEval: return "post-eval";
    case HookKind::ConnOpen: return "conn-open";
    case HookKind::ConnClose: return "conn-close";
    case HookKind::BadMsg: return "bad-msg";
  }
  // The switch has no default, which lets compilers warn about an enumerator left out. This return
  // serves values outside the enumeration.
  return "";
}

// For HookKind::PreEval and the name f this gives: pre-eval hook 'f'. The log and error texts add
// their endings to it.
std::string hook_label(HookKind kind, const std::string& name) {
  return std::string(hook_kind_text(kind)) + " hook '" + name + "'";
}

// The function a hook name stands for, or the log text of why there is none.
struct ResolvedHook {
  OmbraObj fn;
  // Empty means that fn can be called. Otherwise fn is null, so callers must test this field
  // first.
  std::string problem;
};

ResolvedHook resolve_hook(const HostCore& core, HookKind kind, const std::string& name) {
  auto value = core.get_var(name);
  if (!value.ok()) return {OmbraObj::null(), hook_label(kind, name) + " is not defined"};
  if (!value->is(Kind::Fn)) return {OmbraObj::null(), hook_label(kind, name) + " is not a function"};
  return {std::move(*value), std::string()};
}

// The lambda writes to the local result by reference, so the call must have finished before this
// function returns. Null is just the starting value.
Result<OmbraObj> call_hook(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& fn,
                           const std::vector<OmbraObj>& args) {
  Result<OmbraObj> result = OmbraObj::null();
  run_on_engine_stack([&] { result = apply(core, stack, fn, Args(args), std::nullopt, std::string_view()); });
  return result;
}

// An empty vector gives a series of length zero, while a failed Arrow builder gives null.
OmbraObj bytes_series(const std::vector<uint8_t>& bytes) {
  arrow::UInt8Builder builder;
  std::shared_ptr<arrow::Array> array;
  if (!builder.AppendValues(bytes).ok() || !builder.Finish(&array).ok()) return OmbraObj::null();
  return OmbraObj::series(frame::Series("bytes", array));
}

}  // namespace

// The pre-eval hook may replace the request, and the post-eval hook sees the outcome but cannot
// change it. Both run with the caller's stack.
Result<OmbraObj> HostCore::eval_with_hooks(Stack& stack, const OmbraObj& request, const std::string& path) {
  auto core = shared();
  if (!core) return BrumoErr::EvalErr("engine is not shared");
  Result<OmbraObj> result = OmbraObj::null();
  if (auto pre = get_hook(HookKind::PreEval)) {
    ResolvedHook hook = resolve_hook(*this, HookKind::PreEval, *pre);
    if (!hook.problem.empty()) {
      // A configured hook that cannot be resolved blocks the request: it is not evaluated without
      // its pre-eval hook.
      result = BrumoErr::EvalErr(hook.problem);
    } else {
      auto replaced = call_hook(core, stack, hook.fn, {OmbraObj::symbol(stack.user()), OmbraObj::i64(stack.h), request});
      // The hook's return value is what gets evaluated, so a hook that wants no change must return
      // the request itself. If the hook fails, its error becomes the result and evaluation is
      // skipped.
      result = replaced.ok() ? eval_peer_request(stack, *replaced, path) : std::move(replaced);
    }
  } else {
    result = eval_peer_request(stack, request, path);
  }
  // Reached after failures too, including those of the pre-eval hook, so the post-eval hook also
  // learns of requests that were not evaluated.
  if (auto post = get_hook(HookKind::PostEval)) {
    ResolvedHook hook = resolve_hook(*this, HookKind::PostEval, *post);
    if (!hook.problem.empty()) {
      log_warn(hook.problem + "; skipping");
    } else {
      // The request passed here is the original, not the replacement. The last two arguments are
      // value and error: a result of 7 gives 7 and null, a failure gives null and the message as a
      // symbol.
      std::vector<OmbraObj> args{OmbraObj::symbol(stack.user()), OmbraObj::i64(stack.h), request,
                                 result.ok() ? *result : OmbraObj::null(),
                                 result.ok() ? OmbraObj::null() : OmbraObj::symbol(result.error().message())};
      auto audit = call_hook(core, stack, hook.fn, args);
      if (!audit.ok()) log_warn(hook_label(HookKind::PostEval, *post) + " failed (ignored): " + audit.error().message());
    }
  }
  return result;
}

// A missing hook or engine ends the call silently. The caller gets no sign of failure, since
// problems go just to the log.
void HostCore::run_conn_hook(HookKind kind, const std::string& user, int64_t handle) {
  auto name = get_hook(kind);
  if (!name) return;
  auto core = shared();
  if (!core) return;
  ResolvedHook hook = resolve_hook(*this, kind, *name);
  if (!hook.problem.empty()) {
    log_warn(hook.problem + "; skipping");
    return;
  }
  // There is no calling frame for a connection event, so the hook gets a new root carrying this
  // connection's handle and user.
  Stack root(std::nullopt, 0, handle, user);
  auto result = call_hook(core, root, hook.fn, {OmbraObj::symbol(user), OmbraObj::i64(handle)});
  if (!result.ok()) log_warn(hook_label(kind, *name) + " failed (ignored): " + result.error().message());
}

// True means that the hook ran without error. With no hook, an unresolved name or a failed call
// the answer is false.
bool HostCore::run_bad_msg_hook(int64_t id, const std::string& error, const std::vector<uint8_t>* bytes) {
  auto name = get_hook(HookKind::BadMsg);
  if (!name) return false;
  auto core = shared();
  if (!core) return false;
  ResolvedHook hook = resolve_hook(*this, HookKind::BadMsg, *name);
  if (!hook.problem.empty()) {
    log_warn(hook.problem + "; skipping");
    return false;
  }
  Stack root(std::nullopt, 0, 0, std::string());
  // A null bytes pointer is passed on as null, which the hook can tell from an empty message,
  // given as a series of length zero.
  auto result = call_hook(core, root, hook.fn,
                          {OmbraObj::i64(id), OmbraObj::symbol(error), bytes ? bytes_series(*bytes) : OmbraObj::null()});
  if (!result.ok()) {
    log_warn(hook_label(HookKind::BadMsg, *name) + " failed (ignored): " + result.error().message());
    return false;
  }
  return true;
}

}  // namespace brumo
