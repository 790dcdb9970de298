/*
 * Turns data back into evaluation for the three built-ins. Text goes through the core's parser and
 * node evaluator without the caller's stack, while symbols and list heads are resolved by name and
 * a list is then dispatched on what its head turns out to be. The evalc and evali entry points
 * check their arguments, run text the same way and reshape the result: one into display text, the
 * other into a series or frame cut to a row limit, with plain text for kinds it has no table form
 * for.
 */
#include "eval/eval_builtins.h"

#include <arrow/api.h>
#include <unistd.h>

#include "engine/host_core.h"
#include "eval/evaluator.h"
#include "eval/value_services.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

// A parse failure comes back as an EvalErr carrying the parser's message, so callers see one error
// kind for bad text.
Result<OmbraObj> run_text(const std::shared_ptr<HostCore>& core, const std::string& text, const std::string& path) {
  auto parsed = core->parse("", text);
  if (!parsed.ok()) return BrumoErr::EvalErr(parsed.error().message());
  return core->eval_nodes(*parsed->nodes, path, text);
}

// A failed local read is dropped, so an unknown name reports the error of the global look-up.
Result<OmbraObj> lookup(const std::shared_ptr<HostCore>& core, const Stack& stack, std::string_view name) {
  auto local = stack.get_var(name);
  if (local.ok()) return local;
  return core->get_var(std::string(name));
}

Result<OmbraObj> strings_frame(const std::vector<std::pair<std::string, std::vector<std::string>>>& columns,
                               int64_t limit) {
  std::vector<frame::Series> series;
  for (const auto& [name, values] : columns) {
    arrow::StringBuilder builder;
    // The cast needs a non-negative limit, which evali checks first. Five values with limit 3 keep
    // 3; with limit 9 they keep 5.
    const size_t keep = std::min<uint64_t>(values.size(), static_cast<uint64_t>(limit));
    for (size_t i = 0; i < keep; ++i)
      if (!builder.Append(values[i]).ok()) return BrumoErr::Err("out of memory");
    std::shared_ptr<arrow::Array> array;
    if (!builder.Finish(&array).ok()) return BrumoErr::Err("out of memory");
    series.emplace_back(name, array);
  }
  BRUMO_ASSIGN_OR_RETURN(frame::DataFrame df, frame::DataFrame::from_columns(series));
  return OmbraObj::data_frame(std::move(df));
}

}  // namespace

Result<OmbraObj> eval_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& fn_args) {
  switch (fn_args.kind()) {
    case Kind::String: {
      const std::string path = "eval_" + std::to_string(getpid()) + (core->tarvik ? ".trv" : ".bru");
      return run_text(core, fn_args.get<Kind::String>(), path);
    }
    case Kind::Symbol: return lookup(core, stack, fn_args.get<Kind::Symbol>());
    case Kind::MixedList: {
      const auto& items = fn_args.get<Kind::MixedList>();
      if (items.empty()) return OmbraObj::null();
      OmbraObj head = items[0];
      if (head.is(Kind::String) || head.is(Kind::Symbol)) {
        // One look-up only: a name whose value is itself a string or symbol is not followed
        // further and ends in the error below.
        BRUMO_ASSIGN_OR_RETURN(head, lookup(core, stack, *items[0].as_str()));
      }
      // A view into the list without its head; the empty check above keeps size() - 1 from
      // wrapping.
      Args rest(items.data() + 1, items.size() - 1);
      if (const auto* h = head.get_if<Kind::I64>()) {
        // The sign picks the call: 5 calls handle 5 synchronously, -5 calls handle 5
        // asynchronously. Both pass the whole list, head included.
        if (*h >= 1) return core->sync_call(*h, fn_args);
        // Negating INT64_MIN overflows, so it is refused before the negation below.
        if (*h == INT64_MIN) return BrumoErr::InvalidHandleErr(*h);
        return core->async_call(-*h, fn_args);
      }
      if (const auto* fn = head.get_if<Kind::Fn>()) return apply(core, stack, head, rest, (*fn)->pos, "");
      return BrumoErr::EvalErr("Not able to eval a list with first item '" + display_text(head) + "'");
    }
    default: return BrumoErr::EvalErr("Not able to eval '" + display_text(fn_args) + "'");
  }
}

Result<OmbraObj> eval_side_effect(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  return eval_builtin(core, stack, args[0]);
}

Result<OmbraObj> evalc_side_effect(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Str}));
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, run_text(core, args[0].get<Kind::String>(), ""));
  return OmbraObj::string(display_text(value));
}

Result<OmbraObj> evali_side_effect(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Str, ArgType::BoolInt}));
  BRUMO_ASSIGN_OR_RETURN(int64_t limit, args[1].to_i64());
  if (limit < 0) return BrumoErr::EvalErr("limit(2nd arg) must be positive");
  BRUMO_ASSIGN_OR_RETURN(OmbraObj value, run_text(core, args[0].get<Kind::String>(), ""));
  if (value.is_atom()) {
    BRUMO_ASSIGN_OR_RETURN(frame::Series s, value_to_series(value));
    return OmbraObj::series(std::move(s));
  }
  switch (value.kind()) {
    case Kind::Series: {
      const auto& s = value.get<Kind::Series>();
      // Slice shares the existing buffers and stops at the end of the data, so a limit beyond the
      // length is fine.
      return OmbraObj::series(frame::Series(s.name(), s.data()->Slice(0, limit)));
    }
    case Kind::MixedList: {
      std::vector<std::string> texts;
      // Items may differ in kind, so each is rendered as text to fit one string column.
      for (const auto& item : value.get<Kind::MixedList>()) texts.push_back(display_text(item));
      return strings_frame({{"list", texts}}, limit);
    }
    case Kind::Dict: {
      std::vector<std::string> keys, texts;
      for (const auto& [key, v] : value.get<Kind::Dict>()) {
        // Keys and texts grow in step, so the same limit leaves both columns equally long.
        keys.push_back(key);
        texts.push_back(display_text(v));
      }
      return strings_frame({{"keys", keys}, {"values", texts}}, limit);
    }
    case Kind::DataFrame:
      return OmbraObj::data_frame(frame::DataFrame(value.get<Kind::DataFrame>().table()->Slice(0, limit)));
    default: return OmbraObj::string(display_text(value));
  }
}

}  // namespace brumo
