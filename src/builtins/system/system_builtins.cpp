/*
 * Reports on the running process and its environment, and sets environment variables, the random
 * seed and the display limits. Built-ins that take arguments check their types first, then convert
 * them, act, and wrap the result as an OmbraObj. Environment reads and writes go through one mutex
 * and nothing read is cached, so a variable set by os_setenv shows in the next os_getenv,
 * os_syntax or os_mem call.
 */
#include "builtins/system/system_builtins.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "builtins/math/global_rng.h"
#include "builtins/version.h"
#include "engine/process_memory.h"
#include "eval/cancel_flag.h"
#include "frame/display/settings.h"
#include "value/arg_type.h"

namespace brumo::system {
namespace {

// The environment is one table per process; our own readers and writers
// take turns on it.
std::mutex& environment_lock() {
  static std::mutex lock;
  return lock;
}

// The value is copied while the lock is held, because a later setenv may invalidate the pointer
// getenv returned. An unset variable gives nullopt, an empty one an empty string.
std::optional<std::string> read_env(const char* name) {
  std::lock_guard guard(environment_lock());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

constexpr double kMiB = 1024.0 * 1024.0;

// BRUMO_MEMORY_LIMIT as written: a decimal number, 0 when unset or not one.
double memory_limit_setting() {
  auto text = read_env("BRUMO_MEMORY_LIMIT");
  if (!text || text->empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  // The whole text has to be consumed: "512" gives 512, but "512MB" stops at "M" and gives 0.
  return end != nullptr && *end == '\0' ? value : 0;
}

}  // namespace

Result<OmbraObj> os_mem(Args) {
  const int64_t rss = process_rss_bytes();
  if (rss < 0) return BrumoErr::Err("Process not found");
  const auto machine = machine_memory();
  Dict out;
  out.insert("used", OmbraObj::f64(static_cast<double>(rss) / kMiB));
  // Passed on as written, without the division by kMiB that the other three entries get. Machine
  // figures that cannot be had are reported as 0.
  out.insert("limit", OmbraObj::f64(memory_limit_setting()));
  out.insert("total", OmbraObj::f64(machine ? static_cast<double>(machine->total_bytes) / kMiB : 0));
  out.insert("avail", OmbraObj::f64(machine ? static_cast<double>(machine->available_bytes) / kMiB : 0));
  return OmbraObj::dict(std::move(out));
}

Result<OmbraObj> os_pid(Args) { return OmbraObj::i64(static_cast<int64_t>(::getpid())); }

Result<OmbraObj> os_seed(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt}));
  const Kind k = args[0].kind();
  // Narrows what BoolInt let through to these four integer kinds.
  if (k != Kind::U8 && k != Kind::I16 && k != Kind::I32 && k != Kind::I64) return BrumoErr::Err("Requires int for 'seed'");
  BRUMO_ASSIGN_OR_RETURN(int64_t seed, args[0].to_i64());
  // A negative seed wraps round, so -1 seeds with 2^64 - 1, while the caller gets back -1.
  rng_seed(static_cast<uint64_t>(seed));
  return OmbraObj::i64(seed);
}

// A negative count waits not at all.
Result<OmbraObj> os_sleep(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt}));
  BRUMO_ASSIGN_OR_RETURN(int64_t ms, args[0].to_i64());
  // Slept in short steps when the evaluation can be given up past its
  // timeout, so that it does not sit here; in hours otherwise, which keeps
  // the clock's arithmetic from overflowing.
  constexpr int64_t kCancellableStepMs = 20;
  constexpr int64_t kLongStepMs = 3'600'000;
  const CancelFlag* cancel = current_cancel_flag();
  // With a cancel flag 50 ms are slept as 20, 20 and 10, and the flag is looked at before each
  // step, so giving up waits for one step at most.
  while (ms > 0) {
    if (cancel_requested(cancel)) return cancelled_err();
    const int64_t step = std::min(ms, cancel == nullptr ? kLongStepMs : kCancellableStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    ms -= step;
  }
  return OmbraObj::null();
}

Result<OmbraObj> os_getenv(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym}));
  const std::string name = arg_text(args[0]);
  // c_str() would end at the NUL and look up a different, shorter name.
  if (name.find('\0') != std::string::npos) return OmbraObj::string("");
  return OmbraObj::string(read_env(name.c_str()).value_or(""));
}

Result<OmbraObj> os_setenv(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Str, ArgType::Str}));
  const std::string& name = args[0].get<Kind::String>();
  const std::string& value = args[1].get<Kind::String>();
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos)
    return BrumoErr::Err("cannot set the environment variable '" + name +
                         "': names must be non-empty without '=' or NUL, values without NUL");
  // The mutex is not recursive, so read_env must not be called while this guard is held.
  std::lock_guard guard(environment_lock());
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return BrumoErr::Err("cannot set the environment variable '" + name + "'");
  return OmbraObj::null();
}

// The fallback applies when the variable is unset; one set to nothing gives an empty string.
Result<OmbraObj> os_syntax(Args) { return OmbraObj::string(read_env("BRUMO_SYNTAX").value_or("brumo")); }

Result<OmbraObj> os_version(Args) { return OmbraObj::string(kCorehostVersion); }

Result<OmbraObj> console(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::BoolInt}));
  // Both numbers are converted before either is set, so a failed conversion leaves both limits as
  // they were.
  BRUMO_ASSIGN_OR_RETURN(int64_t rows, args[0].to_i64());
  BRUMO_ASSIGN_OR_RETURN(int64_t columns, args[1].to_i64());
  frame::set_display_max_rows(rows);
  frame::set_display_max_columns(columns);
  return OmbraObj::null();
}

}  // namespace brumo::system
