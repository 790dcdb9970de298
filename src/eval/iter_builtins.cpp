/*
 * Runs a function or expression repeatedly: over the items of a collection, on a running value,
 * across pool tasks, or against a clock. Item-wise and running-value calls go through apply or
 * call_fn in the caller's frame, while parallel and timed runs use eval_builtin. When the
 * collection is itself an expression, nothing is called; the function's name picks a builder that
 * returns a larger expression. Outside the parallel case the work is done in order and the first
 * error ends it.
 */
#include "eval/iter_builtins.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/host_core.h"
#include "eval/eval_builtins.h"
#include "eval/evaluator.h"
#include "eval/value_services.h"
#include "eval/worker_pool.h"
#include "value/func.h"

namespace brumo {
namespace {

using frame::Expr;
using frame::ExprOptions;

// The per-list operations and whole-input aggregations that `each` builds
// when its collection is an expression, by the built-in's name.
using AggBuilder = Expr (*)(const Expr&);

// Adds the prefix of the per-list operations, so "len" becomes list.len; entries that must work on
// the whole input use frame::agg or frame::function directly.
Expr list_fn(const char* name, const Expr& in, ExprOptions options = {}) {
  return frame::function(std::string("list.") + name, {in}, std::move(options));
}

// ddof is taken off the count in the divisor: for 1 and 3 the squared deviations sum to 2, so var0
// gives 2/2 = 1 and var1 gives 2/1 = 2. null_on_oob makes first and last of an empty list null
// instead of an error.
const std::unordered_map<std::string_view, AggBuilder>& aggregations() {
  // Never destroyed: threads of the engine may still evaluate while the
  // process ends.
  static const std::unordered_map<std::string_view, AggBuilder>& table = *new std::unordered_map<std::string_view, AggBuilder>{
      {"uc", [](const Expr& e) { return frame::agg("n_unique", e); }},
      {"sum", [](const Expr& e) { return list_fn("sum", e); }},
      {"any", [](const Expr& e) { return frame::agg("any", e, {{"ignore_nulls", true}}); }},
      {"all", [](const Expr& e) { return frame::agg("all", e, {{"ignore_nulls", true}}); }},
      {"max", [](const Expr& e) { return list_fn("max", e); }},
      {"min", [](const Expr& e) { return list_fn("min", e); }},
      {"asc", [](const Expr& e) { return list_fn("sort", e, {{"descending", false}, {"nulls_last", false}}); }},
      {"mean", [](const Expr& e) { return list_fn("mean", e); }},
      {"std0", [](const Expr& e) { return list_fn("std", e, {{"ddof", int64_t{0}}}); }},
      {"std1", [](const Expr& e) { return list_fn("std", e, {{"ddof", int64_t{1}}}); }},
      {"var0", [](const Expr& e) { return list_fn("var", e, {{"ddof", int64_t{0}}}); }},
      {"var1", [](const Expr& e) { return list_fn("var", e, {{"ddof", int64_t{1}}}); }},
      {"desc", [](const Expr& e) { return list_fn("sort", e, {{"descending", true}, {"nulls_last", false}}); }},
      {"last", [](const Expr& e) { return list_fn("get", e, {{"index", int64_t{-1}}, {"null_on_oob", true}}); }},
      {"diff", [](const Expr& e) { return list_fn("diff", e, {{"n", int64_t{1}}}); }},
      {"count", [](const Expr& e) { return list_fn("len", e); }},
      {"first", [](const Expr& e) { return list_fn("get", e, {{"index", int64_t{0}}, {"null_on_oob", true}}); }},
      {"median", [](const Expr& e) { return list_fn("median", e); }},
      {"unique", [](const Expr& e) { return frame::function("unique", {e}, {{"maintain_order", true}}); }},
  };
  return table;
}

// Going through apply lets f be anything applicable, such as a list to index. No position is
// passed, so a failure gets no located report at this level.
Result<OmbraObj> apply_each(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& f, Args args) {
  return apply(core, stack, f, args, std::nullopt, std::string_view());
}

// Results of one type of atom become a series, anything else stays a list.
OmbraObj unify(MixedList results) {
  // An empty result has no item to take a type from and stays a list; a failed conversion is no
  // error either, it just leaves the list as it was.
  if (!results.empty()) {
    auto series = list_to_series(results);
    if (series.ok()) return OmbraObj::series(std::move(*series));
  }
  return OmbraObj::list(std::move(results));
}

BrumoErr over_usage_err() {
  const std::string indent = "\n" + std::string(20, ' ');
  return BrumoErr::EvalErr("Unexpected 'over' iter exp, requires" + indent + "- over[f1; times; var]" + indent +
                           "- over[f2; init; list]" + indent + "- over[f2; f1; list]");
}

}  // namespace

Result<OmbraObj> each_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  const OmbraObj& f = args[0];
  const OmbraObj& collection = args[1];
  switch (collection.kind()) {
    case Kind::Series:
    case Kind::MixedList: {
      BRUMO_ASSIGN_OR_RETURN(MixedList items, collection.to_items());
      MixedList results;
      results.reserve(items.size());
      for (const auto& item : items) {
        // The first failing item ends the loop, and the results gathered so far are dropped.
        BRUMO_ASSIGN_OR_RETURN(OmbraObj r, apply_each(core, stack, f, Args(&item, 1)));
        results.push_back(std::move(r));
      }
      return unify(std::move(results));
    }
    case Kind::Dict: {
      MixedList results;
      for (const auto& [key, value] : collection.get<Kind::Dict>()) {
        // f gets two arguments, the key as a symbol and the value. The results keep the
        // dictionary's iteration order but not its keys, and are not unified into a series.
        const OmbraObj pair[2] = {OmbraObj::symbol(key), value};
        BRUMO_ASSIGN_OR_RETURN(OmbraObj r, apply_each(core, stack, f, Args(pair, 2)));
        results.push_back(std::move(r));
      }
      return OmbraObj::list(std::move(results));
    }
    case Kind::Expr: {
      const auto* fn = f.get_if<Kind::Fn>();
      if (fn == nullptr) return BrumoErr::Err("only support limited aggregations fn for list");
      const auto& table = aggregations();
      // The lookup compares the text of fn_body with the table's names, so f is never run here and
      // a function whose body is not one of those names is refused.
      auto it = table.find((*fn)->fn_body);
      if (it == table.end()) return BrumoErr::Err("unsupported aggregation: " + (*fn)->fn_body);
      return OmbraObj::expr(it->second(collection.get<Kind::Expr>()));
    }
    default: return BrumoErr::NotYetImplemented("each for ombra object type '" + type_name(collection) + "'");
  }
}

Result<OmbraObj> over_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  const auto* fn = args[0].get_if<Kind::Fn>();
  if (fn == nullptr) return BrumoErr::EvalErr("unexpected ombra object type for binary iter exp: " + type_name(args[0]));
  const size_t arity = (*fn)->arg_num;
  if (arity == 2) return BrumoErr::NotYetImplemented("over for f2");
  if (arity != 1) return over_usage_err();
  const OmbraObj& times = args[1];
  // The kind is checked before to_i64, so a value of another kind gets the usage error even if it
  // could be converted.
  if (!(times.is(Kind::U8) || times.is(Kind::I16) || times.is(Kind::I32) || times.is(Kind::I64)))
    return over_usage_err();
  BRUMO_ASSIGN_OR_RETURN(int64_t count, times.to_i64());
  if (count < 0) return BrumoErr::EvalErr("Requires non-negative loop times, got " + std::to_string(count));
  // Each result becomes the next argument: a count of 3 gives f(f(f(x))), and a count of 0 returns
  // the start value unchanged without calling f.
  OmbraObj running = args[2];
  for (int64_t k = 0; k < count; ++k) {
    BRUMO_ASSIGN_OR_RETURN(running, call_fn(core, stack, **fn, Args(&running, 1)));
  }
  return running;
}

Result<OmbraObj> scan_builtin(const std::shared_ptr<HostCore>&, Stack&, Args) {
  return BrumoErr::NotYetImplemented("scan");
}

Result<OmbraObj> parallel_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  const OmbraObj& f = args[0];
  BRUMO_ASSIGN_OR_RETURN(MixedList items, args[1].to_items());
  // Sized up front and never resized, so task i can write slot i without a lock, and results keep
  // the order of the items however the tasks finish.
  std::vector<OmbraObj> results(items.size());
  std::mutex error_lock;
  std::optional<BrumoErr> first_error;
  run_parallel(items.size(), [&](size_t i) {
    Stack frame = stack;  // each task works in its own copy of the caller's frame
    // Function and item are evaluated as a two-element list: items 1 and 2 become the calls (f; 1)
    // and (f; 2).
    auto result = eval_builtin(core, frame, OmbraObj::list({f, items[i]}));
    if (result.ok()) {
      results[i] = std::move(*result);
      return true;
    }
    // Several tasks may fail at once. The lock lets one of them store its error; that is the first
    // to get here, not necessarily the one with the lowest index.
    std::lock_guard guard(error_lock);
    if (!first_error) first_error = std::move(result).error();
    return false;
  });
  // Read without the lock, which relies on run_parallel returning only after its tasks are done;
  // the tasks also refer to locals of this function. One error discards all results.
  if (first_error) return std::move(*first_error);
  return OmbraObj::list(std::move(results));
}

Result<OmbraObj> timeit_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args) {
  // A count that is not integer-like counts as one run.
  const int64_t times = args[1].to_i64().value_or(1);
  // A steady clock is not moved by changes to the system time. With a count of zero or less the
  // loop does not run, and only the tiny gap between the two readings is returned.
  const auto start = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < times; ++k) {
    // Runs in the caller's own frame rather than a copy; a failing run returns its error and no
    // time.
    BRUMO_TRY(eval_builtin(core, stack, args[0]));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The total over all runs in seconds, not the average: 4 runs of 0.5 s give about 2.0.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return OmbraObj::f64(seconds < 0 ? 0.0 : seconds);
}

}  // namespace brumo
