#include "eval/atom_calls.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "builtins/built_in_table.h"

namespace brumo {
namespace {

using Plain = OmbraObj::Plain;

// Built-ins that read nothing but their arguments and change nothing, and
// whose values on numbers are numbers: worth trying on plain atoms. Any
// built-in missing here simply takes the ordinary call.
constexpr std::string_view kPureNames[] = {
    "=",    "<",    ">",    "!=",   "<=",    ">=",    "~",     "not",   "+",     "-",     "*",
    "/",    "div",  "|",    "&",    "ln",    "log10", "log1p", "exp",   "sqrt",  "cbrt",  "floor",
    "ceil", "sin",  "cos",  "tan",  "cot",   "asin",  "acos",  "atan",  "sinh",  "cosh",  "tanh",
    "asinh", "acosh", "atanh", "abs", "neg", "pow",   "mod",   "log",   "round", "sign",  "max",
    "min",  "sum",  "prod", "mean", "median", "count", "first", "last",
};

// Never freed: engine threads still at work while the process exits may
// look it up after static destructors have run.
const std::vector<BuiltInFn>& pure_callbacks() {
  static const std::vector<BuiltInFn>* const table = [] {
    auto* out = new std::vector<BuiltInFn>;
    for (std::string_view name : kPureNames) out->push_back(find_built_in_fn(name)->f);
    return out;
  }();
  return *table;
}

}  // namespace

BuiltInFn pure_atom_callback(const Func& fn) {
  if (!fn.is_built_in_fn || fn.f == nullptr || fn.f_with_side_effect != nullptr || fn.is_raw || fn.part_args ||
      !fn.missing_index.empty())
    return nullptr;
  const auto& table = pure_callbacks();
  return std::find(table.begin(), table.end(), fn.f) != table.end() ? fn.f : nullptr;
}

Plain call_on_plain(BuiltInFn callback, const Plain* args, size_t count) {
  constexpr size_t kMaxArgs = 2;
  if (count == 0 || count > kMaxArgs) return OmbraObj::no_plain();
  OmbraObj values[kMaxArgs];
  for (size_t i = 0; i < count; ++i) {
    // A placeholder makes the ordinary call a projection.
    if (args[i].kind == Kind::DelayedArg) return OmbraObj::no_plain();
    values[i] = OmbraObj::from_plain(args[i]);
  }
  const Result<OmbraObj> result = callback(Args(values, count));
  return result.ok() ? result->plain() : OmbraObj::no_plain();
}

Plain call_on_one(BuiltInFn callback, const OmbraObj& arg) {
  if (arg.is_delayed_arg()) return OmbraObj::no_plain();
  const Result<OmbraObj> result = callback(Args(&arg, 1));
  return result.ok() ? result->plain() : OmbraObj::no_plain();
}

const OmbraObj* item_in_place(const OmbraObj& target, const OmbraObj& index) {
  static const OmbraObj& kMissing = *new OmbraObj();  // never destroyed: read by engine threads at exit
  // A dictionary read by the text of a name, as "@" reads it; a missing
  // key gives Null.
  if (const Dict* dict = target.get_if<Kind::Dict>()) {
    const std::string* name = index.get_if<Kind::Symbol>();
    if (name == nullptr) name = index.get_if<Kind::String>();
    if (name == nullptr) return nullptr;
    const OmbraObj* found = dict->find(*name);
    return found != nullptr ? found : &kMissing;
  }
  const MixedList* items = target.get_if<Kind::MixedList>();
  // The same reading of the position as the ordinary application of a
  // list: any integer-like atom, no counting from the end.
  if (items == nullptr || !index.is_int_like()) return nullptr;
  int64_t p = 0;
  if (const int64_t* word = index.get_if<Kind::I64>()) {
    p = *word;
  } else {
    const Result<int64_t> wide = index.to_i64();
    if (!wide.ok()) return nullptr;
    p = *wide;
  }
  if (p < 0 || static_cast<uint64_t>(p) >= items->size()) return &kMissing;
  return &(*items)[static_cast<size_t>(p)];
}

}  // namespace brumo
