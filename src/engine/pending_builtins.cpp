/*
 * Builds two tables of built-ins, each filled on the first call of its accessor and returned by
 * const reference from then on. Rows pass through one of two helpers, which take the arity from
 * the list of parameter names, so that the two cannot disagree. A plain callback receives nothing
 * but the arguments; a side-effect callback also receives the HostCore and the Stack.
 */
#include "engine/pending_builtins.h"

#include "net/broker/broker_builtins.h"
#include "wire/binary_value_files.h"

namespace brumo {
namespace {

#define PENDING_SIDE_EFFECT(NAME)                                                         \
  +[](const std::shared_ptr<HostCore>&, Stack&, Args) -> Result<OmbraObj> {              \
    return BrumoErr::NotYetImplemented(NAME);                                             \
  }
#define PENDING_PLAIN(NAME) +[](Args) -> Result<OmbraObj> { return BrumoErr::NotYetImplemented(NAME); }

void side_effect_row(FnTable& t, const char* name, SideEffectFn fn, std::vector<std::string> params) {
  // Read before params is moved from: inside one call the order of evaluating arguments is not
  // fixed, so a size taken there could already be 0.
  const size_t arity = params.size();
  t.emplace(name, Func::new_side_effect(name, fn, arity, std::move(params)));
}

void plain_row(FnTable& t, const char* name, BuiltInFn fn, std::vector<std::string> params) {
  const size_t arity = params.size();
  t.emplace(name, Func::new_built_in(name, fn, arity, std::move(params)));
}

}  // namespace

const FnTable& io_fn_table() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const FnTable table = [] {
    FnTable t;
    plain_row(t, "wbin", &wire::wbin, {"path", "data"});
    plain_row(t, "rbin", &wire::rbin, {"path"});
    return t;
  }();
  return table;
}

const FnTable& broker_fn_table() {
  static const FnTable table = [] {
    FnTable t;
    plain_row(t, ".broker.validateSeq", &validate_seq_builtin, {"file", "must_deserialize"});
    plain_row(t, ".broker.validateSeqStrict", &validate_seq_strict_builtin,
              {"file", "must_deserialize"});
    side_effect_row(t, ".broker.publish", &broker_publish_builtin, {"upd_name", "table", "message"});
    side_effect_row(t, ".broker.subscribe", &broker_subscribe_builtin, {"handle", "topics"});
    side_effect_row(t, ".broker.subscribeFiltered", &broker_subscribe_filtered_builtin,
                    {"handle", "topic", "column", "values"});
    side_effect_row(t, ".broker.eod", &broker_eod_builtin, {"eod_message"});
    side_effect_row(t, ".broker.unsubscribe", &broker_unsubscribe_builtin, {"handle", "topics"});
    // An arity of 0; apply_fn still accepts one placeholder or zero-length argument for it, which
    // call_fn drops before the callback runs.
    side_effect_row(t, ".broker.list", &broker_list_builtin, {});
    return t;
  }();
  return table;
}

}  // namespace brumo
