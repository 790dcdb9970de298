/*
 * Binds built-in names to their parameter names, C++ function and module tag in two constexpr row
 * arrays, which fn_table turns into one FnTable each. A table is built on the first call of its
 * accessor, and later calls return the same instance; C++ guarantees that this first
 * initialisation runs once even when threads race for it.
 */
#include "engine/io_broker_tables.h"

#include "builtins/built_in_row.h"
#include "net/broker/broker_builtins.h"
#include "wire/binary_value_files.h"

namespace brumo {
namespace {

using enum BuiltinModule;

constexpr BuiltInRow kIoRows[] = {
    {"wbin", {"path", "data"}, &wire::wbin, Io},
    {"rbin", {"path"}, &wire::rbin, Io},
};

constexpr BuiltInRow kBrokerRows[] = {
    {".broker.validateSeq", {"file", "must_deserialize"}, &validate_seq_builtin, Broker},
    {".broker.validateSeqStrict", {"file", "must_deserialize"}, &validate_seq_strict_builtin, Broker},
    {".broker.publish", {"upd_name", "table", "message"}, &broker_publish_builtin, Broker},
    {".broker.subscribe", {"handle", "topics"}, &broker_subscribe_builtin, Broker},
    {".broker.subscribeFiltered", {"handle", "topic", "column", "values"}, &broker_subscribe_filtered_builtin, Broker},
    {".broker.eod", {"eod_message"}, &broker_eod_builtin, Broker},
    {".broker.unsubscribe", {"handle", "topics"}, &broker_unsubscribe_builtin, Broker},
    {".broker.list", {}, &broker_list_builtin, Broker},
};

}  // namespace

const FnTable& io_fn_table() {
  static const FnTable& table = *new FnTable(fn_table(kIoRows));  // never destroyed: read by engine threads at exit
  return table;
}

const FnTable& broker_fn_table() {
  // The object is never deleted, so the reference handed out also holds during static destruction.
  static const FnTable& table = *new FnTable(fn_table(kBrokerRows));
  return table;
}

}  // namespace brumo
