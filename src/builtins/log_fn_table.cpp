#include "builtins/log_fn_table.h"

namespace brumo {
namespace {

// The log facade is not built yet: each entry answers with the engine's
// not-yet-implemented error naming itself.
template <const char* Name>
Result<OmbraObj> pending(Args) {
  return BrumoErr::NotYetImplemented(Name);
}

constexpr char kInfo[] = ".log.info";
constexpr char kWarn[] = ".log.warn";
constexpr char kDebug[] = ".log.debug";
constexpr char kError[] = ".log.error";

std::unordered_map<std::string, Func> build() {
  std::unordered_map<std::string, Func> table;
  table.emplace(kInfo, Func::new_built_in(kInfo, &pending<kInfo>, 1, {"message"}));
  table.emplace(kWarn, Func::new_built_in(kWarn, &pending<kWarn>, 1, {"message"}));
  table.emplace(kDebug, Func::new_built_in(kDebug, &pending<kDebug>, 1, {"message"}));
  table.emplace(kError, Func::new_built_in(kError, &pending<kError>, 1, {"message"}));
  return table;
}

}  // namespace

const std::unordered_map<std::string, Func>& log_fn_table() {
  static const std::unordered_map<std::string, Func> table = build();
  return table;
}

}  // namespace brumo
