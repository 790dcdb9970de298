// Func: the one representation of every callable value: plain built-ins,
// built-ins that act on the engine, user functions, functions known only
// by their text, and projections (functions with some arguments fixed).
// A Func is never changed after construction; partial application makes a
// new one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "value/compiled_body.h"
#include "value/eval_node.h"
#include "value/lang.h"
#include "value/local_layout.h"
#include "value/ombra_obj.h"

namespace brumo {

class HostCore;
class Stack;

// Native callback of a plain built-in: exactly arg_num argument values.
using BuiltInFn = Result<OmbraObj> (*)(Args args);
// Native callback of a built-in that acts on the engine state.
using SideEffectFn = Result<OmbraObj> (*)(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);

class Func {
 public:
  std::string fn_body;
  SourcePos pos;
  size_t arg_num = 0;
  std::vector<size_t> missing_index;
  std::vector<std::string> params;
  std::shared_ptr<const NodeList> nodes;  // never null; shared by copies
  // The numbering of a user function's locals, which its nodes carry;
  // null for the other kinds. Shared by copies, as the nodes are.
  std::shared_ptr<const LocalLayout> locals;
  std::optional<std::vector<OmbraObj>> part_args;
  BuiltInFn f = nullptr;
  SideEffectFn f_with_side_effect = nullptr;
  bool is_built_in_fn = false;
  bool is_raw = false;
  Lang lang = Lang::Brumo;
  // The evaluator's compiled form of a user function's body, made on its
  // first call; not part of the value.
  CompiledBodySlot compiled;

  Func();

  // A plain built-in. The table that builds these checks params against
  // arg_num with check_built_in_params.
  static Func new_built_in(std::string name, BuiltInFn callback, size_t arg_num, std::vector<std::string> params);
  static Func new_side_effect(std::string name, SideEffectFn callback, size_t arg_num,
                              std::vector<std::string> params);
  static Func new_user(std::string text, std::vector<std::string> params, NodeList nodes, size_t source_id,
                       size_t offset, Lang lang);
  // A function received as text only; parsed when first called.
  static Func from_source(std::string text, Lang lang);

  const NodeList& body() const { return *nodes; }

  // The text form; reads BRUMO_SYNTAX on every call.
  std::string to_string() const;
  // The text form in a given syntax.
  std::string to_string(Lang syntax) const;

  // All fields equal; callbacks by identity.
  bool eq(const Func& other) const;
  bool operator==(const Func& other) const { return eq(other); }
};

// The projection of func over args (DelayedArg marks a slot left open).
Func partially_apply(const Func& func, Args args);

// The syntax function values print in: BRUMO_SYNTAX exactly "brumo" (or
// unset / not valid UTF-8) selects brumo, anything else tarvik.
Lang display_syntax();

// The defect text of a built-in table entry whose parameter count differs
// from its arity, or nothing when they agree.
std::optional<std::string> check_built_in_params(const std::string& name, const std::vector<std::string>& params,
                                                 size_t arg_num);

}  // namespace brumo
