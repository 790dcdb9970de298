// Sources, the parse cache and the evaluation entry.
#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/parse_entry.h"
#include "eval/cancel_flag.h"
#include "eval/eval_builtins.h"
#include "eval/evaluator.h"
#include "eval/value_services.h"

namespace brumo {

// Keeps source texts, parses them through a cache looked up by path and text, and evaluates
// requests, parsed statements and named functions. Text goes through parse and then run_statements
// in a new root frame, while symbols and lists go to eval_builtin with the caller's frame. The
// evaluation entries first take a shared pointer to the engine from shared() and return an error
// if there is none. eval, eval_peer_request and fn_call do their work inside run_on_engine_stack
// and bring the outcome back through a captured result variable.
size_t HostCore::set_source(const std::string& path, const std::string& text) {
  return sources_.add(path, text).first;
}

// An unknown index gives a pair of empty strings, not an error. Both strings are copies, so they
// stay valid whatever happens to sources_ later.
std::pair<std::string, std::string> HostCore::get_source(size_t index) const {
  auto entry = sources_.find(index);
  if (!entry) return {};
  return {entry->path, entry->text};
}

size_t HostCore::sources_len() const { return sources_.kept_len(); }

size_t HostCore::parse_cache_len() const { return parse_cache_.size(); }

Result<ParsedSource> HostCore::parse(const std::string& path, const std::string& text) {
  // The lookup takes path and text together, and a hit returns before the source is added or
  // parsed again.
  if (auto hit = parse_cache_.get(path, text)) return std::move(*hit);
  ParsedSource parsed;
  std::string name;
  // Text without a path is not added to sources_, so source_id and source keep their defaults and
  // the parser gets a stand-alone name.
  if (path.empty()) {
    name = tarvik ? "repl.trv" : "repl.bru";
  } else {
    // This must come before parse_source, which is given the id obtained here.
    auto [id, entry] = sources_.add(path, text);
    parsed.source_id = id;
    parsed.source = std::move(entry);
    name = path;
  }
  // A parse error returns from here, before the put below, so failed parses are not cached.
  BRUMO_ASSIGN_OR_RETURN(parsed.nodes, parse_source(name, text, parsed.source_id));
  parse_cache_.put(path, text, parsed);
  return parsed;
}

namespace {

// The value is that of the last statement, and an empty list gives a default-built OmbraObj. The
// first error ends the run; effects of earlier statements are not undone here.
Result<OmbraObj> run_statements(const std::shared_ptr<HostCore>& core, Stack& root, const NodeList& nodes,
                                std::string_view text) {
  OmbraObj result;
  const CancelFlag* cancel = current_cancel_flag();
  for (const auto& statement : nodes) {
    // Tested before each statement: a flag raised while the first of three runs keeps the second
    // from starting.
    if (cancel_requested(cancel)) return cancelled_err();
    BRUMO_ASSIGN_OR_RETURN(result, eval_node(core, root, statement, text, nullptr));
  }
  return result;
}

std::optional<std::string> root_path(const std::string& path) {
  return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

}  // namespace

// Does not switch stacks itself, so callers wrap it in run_on_engine_stack. The root frame is new
// and has an empty user, so nothing of a caller's frame reaches the statements.
Result<OmbraObj> HostCore::eval_nodes(const NodeList& nodes, const std::string& path, std::string_view text) {
  auto core = shared();
  if (!core) return BrumoErr::EvalErr("engine is not shared");
  Stack root(root_path(path), 0, 0, std::string());
  return run_statements(core, root, nodes, text);
}

Result<OmbraObj> HostCore::eval_peer_request(Stack& stack, const OmbraObj& request, const std::string& path) {
  // Requests other than strings keep the caller's frame and follow the ordinary dispatch in eval.
  if (!request.is(Kind::String)) return eval(stack, request, path);
  auto core = shared();
  if (!core) return BrumoErr::EvalErr("engine is not shared");
  Result<OmbraObj> result = OmbraObj::null();
  run_on_engine_stack([&] {
    const std::string& text = request.get<Kind::String>();
    auto parsed = parse(path, text);
    if (!parsed.ok()) {
      result = BrumoErr::EvalErr(parsed.error().message());
      return;
    }
    // A frame of its own for every request: nothing of an earlier one is
    // carried over.
    Stack root(root_path(path), 0, stack.h, stack.user());
    // Must be set before the statements run. The root that eval_nodes builds for strings passed to
    // eval does not get this mark.
    root.peer_request = true;
    result = run_statements(core, root, *parsed->nodes, text);
  });
  return result;
}

Result<OmbraObj> HostCore::eval(Stack& stack, const OmbraObj& request, const std::string& path) {
  auto core = shared();
  if (!core) return BrumoErr::EvalErr("engine is not shared");
  Result<OmbraObj> result = OmbraObj::null();
  // Deep programs need more stack than some callers' threads have.
  run_on_engine_stack([&] {
    // A return in these cases leaves just the lambda, with result already set. A case that breaks
    // out instead ends in the "Unable to eval" error below.
    switch (request.kind()) {
      case Kind::String: {
        const std::string& text = request.get<Kind::String>();
        auto parsed = parse(path, text);
        if (!parsed.ok()) {
          result = BrumoErr::EvalErr(parsed.error().message());
          return;
        }
        // `parsed` keeps the statements and their source alive for the run.
        result = eval_nodes(*parsed->nodes, path, text);
        return;
      }
      case Kind::Symbol: result = eval_builtin(core, stack, request); return;
      case Kind::MixedList:
        // An empty list evaluates to null without reaching eval_builtin, so the builtin path is
        // not asked to handle a list with no head.
        result = request.len() == 0 ? Result<OmbraObj>(OmbraObj::null()) : eval_builtin(core, stack, request);
        return;
      case Kind::Series: {
        const int16_t code = type_code(request);
        // Series with these two codes are unpacked into a list and evaluated like a mixed list.
        // Other series break out to the error.
        if (code == 13 || code == 14) {
          auto items = value_to_items(request);
          result = items.ok() ? eval_builtin(core, stack, OmbraObj::list(std::move(*items)))
                              : Result<OmbraObj>(std::move(items).error());
          return;
        }
        break;
      }
      default: break;
    }
    result = BrumoErr::EvalErr("Unable to eval '" + type_name(request) + "'");
  });
  return result;
}

Result<OmbraObj> HostCore::fn_call(const std::string& name, const std::vector<OmbraObj>& args) {
  auto core = shared();
  if (!core) return BrumoErr::EvalErr("engine is not shared");
  // The name is looked up before the stack switch, and a failed lookup is returned unchanged.
  BRUMO_ASSIGN_OR_RETURN(OmbraObj target, get_var(name));
  Stack root;
  Result<OmbraObj> result = OmbraObj::null();
  run_on_engine_stack([&] {
    // A function is called directly, and an integer target goes through apply with an empty source
    // text. Other kinds give an error that names their type.
    if (const auto* fn = target.get_if<Kind::Fn>())
      result = call_fn(core, root, **fn, args);
    else if (target.is(Kind::I64))
      result = apply(core, root, target, args, SourcePos{0, 0}, std::string_view());
    else
      result = BrumoErr::EvalErr("Not able to call '" + type_name(target) + "'");
  });
  return result;
}

}  // namespace brumo
