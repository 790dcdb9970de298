#include "builtins/system/checks.h"

#include <cstdio>

#include "builtins/operators/operators.h"

namespace brumo {

// Written to the process's own standard output, flushed at the final line
// feed. A stream that cannot be written (closed, a broken pipe) is passed
// over: showing a value never stops the evaluation.
Result<OmbraObj> show_builtin(Args args) {
  const std::string text = args[0].fmt() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return args[0];
}

Result<OmbraObj> type_builtin(Args args) { return OmbraObj::symbol(type_name(args[0])); }

Result<OmbraObj> equal_builtin(Args args) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj matched, ops::match(args[0], args[1]));
  const bool* holds = matched.get_if<Kind::Boolean>();
  if (holds == nullptr) return BrumoErr::MismatchedTypeErr("bool", type_name(matched));
  if (*holds) return OmbraObj::null();
  return BrumoErr::Err("assertion equal failed:\n  Left: " + args[0].fmt() + "\n Right: " + args[1].fmt() + "\n");
}

// A condition that is no numeric, boolean or temporal atom fails like a
// false one: never with a type error.
Result<OmbraObj> assert_builtin(Args args) {
  auto truth = args[0].to_bool();
  if (truth.ok() && *truth) return OmbraObj::null();
  return BrumoErr::Err("assertion failed: " + args[0].fmt());
}

}  // namespace brumo
