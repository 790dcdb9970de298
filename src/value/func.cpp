/*
 * Builds the kinds of callable values, fixes some of their arguments, prints them and compares
 * them. The factories start from a default Func with a shared empty body and set just the fields
 * their kind needs. A projection is a copy that holds a full-length argument list, with markers in
 * the open slots, plus the positions still open; a later projection fills those positions, and
 * printing names them.
 */
#include "value/func.h"

#include <cstdlib>
#include <string_view>

namespace brumo {
namespace {

const std::shared_ptr<const NodeList>& empty_body() {
  // Never destroyed: detached engine threads may copy it after static teardown.
  static const auto& body = *new std::shared_ptr<const NodeList>(std::make_shared<const NodeList>());
  return body;
}

// The lead byte gives the sequence length and each following byte must have the form 10xxxxxx. For
// the bytes C3 A9, C3 >> 5 is 6, so n is 2, and A9 & C0 is 80, so the pair passes.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Catches a byte that cannot lead a sequence and a sequence cut short by the end, so the loop
    // below stays within the view.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

bool part_args_eq(const std::optional<std::vector<OmbraObj>>& a, const std::optional<std::vector<OmbraObj>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if (!(*a)[i].eq((*b)[i])) return false;
  return true;
}

}  // namespace

Func::Func() : nodes(empty_body()) {}

Func Func::new_built_in(std::string name, BuiltInFn callback, size_t arg_num, std::vector<std::string> params) {
  Func fn;
  fn.fn_body = std::move(name);
  fn.arg_num = arg_num;
  fn.params = std::move(params);
  fn.f = callback;
  fn.is_built_in_fn = true;
  return fn;
}

Func Func::new_side_effect(std::string name, SideEffectFn callback, size_t arg_num, std::vector<std::string> params) {
  Func fn;
  fn.fn_body = std::move(name);
  fn.arg_num = arg_num;
  fn.params = std::move(params);
  fn.f_with_side_effect = callback;
  fn.is_built_in_fn = true;
  return fn;
}

Func Func::new_user(std::string text, std::vector<std::string> params, NodeList body, size_t source_id,
                    size_t offset, Lang lang) {
  Func fn;
  fn.fn_body = std::move(text);
  fn.pos = SourcePos{source_id, offset};
  fn.arg_num = params.size();
  // All parameters start open: with two of them missing_index is {0, 1}.
  for (size_t i = 0; i < fn.arg_num; ++i) fn.missing_index.push_back(i);
  fn.params = std::move(params);
  // Must run while body can still be changed, since it writes slots into the nodes; the next line
  // moves them into a const list shared by copies. It also needs fn.params to be filled already.
  fn.locals = number_locals(body, fn.params);
  fn.nodes = std::make_shared<const NodeList>(std::move(body));
  fn.lang = lang;
  return fn;
}

Func Func::from_source(std::string text, Lang lang) {
  Func fn;
  fn.fn_body = std::move(text);
  fn.is_raw = true;
  fn.lang = lang;
  return fn;
}

std::optional<std::string> check_built_in_params(const std::string& name, const std::vector<std::string>& params,
                                                 size_t arg_num) {
  if (params.size() == arg_num) return std::nullopt;
  std::string list = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + params[i] + "\"";
  }
  list += "]";
  return "params length mismatch, fn: " + name + ", params: " + list + ", arg_num: " + std::to_string(arg_num);
}

// A first projection matches arguments to parameters by position, a later one to the open
// positions alone. Take three parameters and the arguments 1, delayed, 3: fixed is {1, delayed, 3}
// and missing is {1}. Applying that to 2 puts it at position 1 and leaves arg_num 0.
Func partially_apply(const Func& func, Args args) {
  Func out = func;
  const size_t n = func.params.size();
  std::vector<OmbraObj> fixed;
  std::vector<size_t> missing;
  if (!func.part_args) {
    fixed.reserve(n);
    for (size_t j = 0; j < n; ++j) {
      // An argument left off the end counts as open, just like a delayed one.
      if (j < args.size() && !args[j].is_delayed_arg()) {
        fixed.push_back(args[j]);
      } else {
        fixed.push_back(OmbraObj::delayed_arg());
        missing.push_back(j);
      }
    }
  } else {
    fixed = *func.part_args;
    size_t k = 0;
    for (size_t pos : func.missing_index) {
      if (pos >= fixed.size()) continue;  // a malformed projection keeps its shape
      if (k < args.size() && !args[k].is_delayed_arg()) {
        fixed[pos] = args[k];
      } else {
        missing.push_back(pos);
      }
      // A delayed argument also uses up its place, so k moves on whether or not the slot was
      // filled.
      ++k;
    }
  }
  out.part_args = std::move(fixed);
  // The arity becomes the number of open slots, while params keeps the full list because
  // missing_index holds positions in it.
  out.arg_num = missing.size();
  out.missing_index = std::move(missing);
  return out;
}

Lang display_syntax() {
  const char* value = std::getenv("BRUMO_SYNTAX");
  if (value == nullptr || !valid_utf8(value)) return Lang::Brumo;
  return std::string_view(value) == "brumo" ? Lang::Brumo : Lang::Tarvik;
}

std::string Func::to_string() const { return to_string(display_syntax()); }

std::string Func::to_string(Lang syntax) const {
  const bool tarvik = syntax == Lang::Tarvik;
  std::string base = fn_body;
  // For a built-in fn_body is just its name, so an empty function with its parameters is printed
  // instead.
  if (is_built_in_fn)
    base = tarvik ? "{[" + join(params, "; ") + "]}" : "function(" + join(params, ", ") + "){}";
  if (!part_args) return base;
  std::vector<std::string> missing_names;
  for (size_t pos : missing_index)
    if (pos < params.size()) missing_names.push_back(params[pos]);
  if (tarvik) return "{[" + join(missing_names, "; ") + "]\n  " + base + "\n}";
  return "function(" + join(missing_names, ", ") + ")\n{\n  " + base + "\n}";
}

bool Func::eq(const Func& other) const {
  if (this == &other) return true;
  if (fn_body != other.fn_body || !(pos == other.pos) || arg_num != other.arg_num ||
      missing_index != other.missing_index || params != other.params)
    return false;
  // Copies share one body, so the pointer test spares them the walk over the whole tree.
  if (nodes != other.nodes && !(*nodes == *other.nodes)) return false;
  return part_args_eq(part_args, other.part_args) && f == other.f &&
         f_with_side_effect == other.f_with_side_effect && is_built_in_fn == other.is_built_in_fn &&
         is_raw == other.is_raw && lang == other.lang;
}

}  // namespace brumo
