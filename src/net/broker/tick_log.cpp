/*
 * Sends a table update to the tick log, publishes it to subscribers and then advances a tick
 * counter, all under the log lock. lpt_builtin checks argument types and HostCore::lpt does the
 * work, stamping rows through lpt_stamp when given a column name instead of a counter index.
 * Nothing is rolled back: an error from the log or the publish returns before the counter moves,
 * and what was already sent stays sent.
 */
#include "net/broker/tick_log.h"

#include <mutex>

#include "value/arg_type.h"

namespace brumo {
namespace {

// One flag per thread, not per mutex: while a guard is held, a second one on the same thread is
// refused whichever mutex it names.
thread_local bool t_holds_tick_log = false;

BrumoErr reentered() { return BrumoErr::EvalErr("the tick log is already in use on this thread"); }

bool is_int_index(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean:
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: return true;
    default: return false;
  }
}

// Wider than is_int_index: the log handle may also be held in a temporal value, a counter index
// may not.
bool is_handle_number(const OmbraObj& v) {
  if (is_int_index(v)) return true;
  switch (v.kind()) {
    case Kind::Date:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration: return true;
    default: return false;
  }
}

bool is_text(const OmbraObj& v) { return v.is(Kind::String) || v.is(Kind::Symbol); }

}  // namespace

TickLogLock::TickLogLock(std::mutex& lock) : lock_(lock) {
  // Locking a std::mutex twice on one thread is undefined behaviour, so a nested guard leaves
  // held_ unset and callers must test held() before going on.
  if (t_holds_tick_log) return;
  lock_.lock();
  t_holds_tick_log = held_ = true;
}

TickLogLock::~TickLogLock() {
  if (!held_) return;
  t_holds_tick_log = false;
  lock_.unlock();
}

Result<frame::DataFrame> lpt_stamp(const frame::DataFrame& df, const std::string& name, int64_t base) {
  if (base < 0) return BrumoErr::EvalErr("lpt stamp requires a non-negative tick[0] base");
  const int64_t rows = df.height();
  // The last stamp is base + rows - 1, and comparing by subtraction keeps the check itself from
  // overflowing. Base 5 with 3 rows gives 5, 6, 7.
  if (rows > 0 && base > INT64_MAX - (rows - 1)) return BrumoErr::EvalErr("lpt stamp overflows the tick[0] base");
  arrow::Int64Builder builder;
  if (auto st = builder.Reserve(rows); !st.ok()) return BrumoErr::EvalErr(st.ToString());
  for (int64_t i = 0; i < rows; ++i) builder.UnsafeAppend(base + i);
  std::shared_ptr<arrow::Array> stamps;
  if (auto st = builder.Finish(&stamps); !st.ok()) return BrumoErr::EvalErr(st.ToString());
  std::vector<frame::Series> columns;
  // A column already bearing the name is replaced, and the stamps come last.
  for (auto& column : df.columns())
    if (column.name() != name) columns.push_back(std::move(column));
  columns.emplace_back(name, stamps);
  auto stamped = frame::DataFrame::from_columns(columns);
  if (!stamped.ok()) return BrumoErr::EvalErr(stamped.error().message());
  return stamped;
}

Result<OmbraObj> HostCore::lpt(const OmbraObj& table, const OmbraObj& data, const OmbraObj& tick_index_or_col) {
  TickLogLock log_guard(log_lock_);
  if (!log_guard.held()) return reentered();
  OmbraObj target;
  if (!read_var(".tick.msgHandle", target) || target.is(Kind::Null))
    return BrumoErr::EvalErr("lpt requires .tick.msgHandle; call .tick.createLog / init_tick first");
  if (!is_handle_number(target)) return BrumoErr::MismatchedTypeErr("i64", type_name(target));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, target.to_i64());
  if (!is_text(table)) return BrumoErr::MismatchedTypeErr("str", type_name(table));

  int64_t index = 0;
  int64_t increment = 1;
  OmbraObj sent = data;
  if (is_int_index(tick_index_or_col)) {
    BRUMO_ASSIGN_OR_RETURN(index, tick_index_or_col.to_i64());
  } else if (is_text(tick_index_or_col)) {
    if (!data.is(Kind::DataFrame)) return BrumoErr::MismatchedTypeErr("dataframe", type_name(data));
    // Read under the log lock, so that concurrent lpt calls do not stamp from the same base. The
    // index stays 0 and the increment becomes the row count: base 5 with 3 rows moves the counter
    // on to 8.
    BRUMO_ASSIGN_OR_RETURN(int64_t base, get_tick_count(0));
    const auto& df = data.get<Kind::DataFrame>();
    BRUMO_ASSIGN_OR_RETURN(frame::DataFrame stamped,
                           lpt_stamp(df, std::string(*tick_index_or_col.as_str()), base));
    increment = df.height();
    sent = OmbraObj::data_frame(std::move(stamped));
  } else {
    return BrumoErr::MismatchedTypeErr("int | sym", type_name(tick_index_or_col));
  }

  const OmbraObj upd = OmbraObj::symbol("upd");
  // If the log call fails, the update is not published, so subscribers do not get ahead of the
  // log.
  if (auto written = sync_call(handle, OmbraObj::list({upd, table, sent})); !written.ok()) return written.error();
  // Through the broker's built-in, so that the log and the subscribers see
  // the same update in the same order.
  if (auto published = fn_call(".broker.publish", {upd, table, sent}); !published.ok()) return published.error();
  if (index < 0) return BrumoErr::HandleOutOfRangeErr(index, kTickCounters);
  BRUMO_ASSIGN_OR_RETURN(int64_t count, tick(static_cast<uint64_t>(index), increment));
  return OmbraObj::i64(count);
}

Result<OmbraObj> lpt_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args.subspan(0, 1), {ArgType::StrSym}));
  // Checked before core->lpt takes the lock, so a wrong type fails without waiting for another
  // update.
  const OmbraObj& pick = args[2];
  if (!is_int_index(pick) && !is_text(pick)) return BrumoErr::MismatchedTypeErr("int | sym", type_name(pick));
  return core->lpt(args[0], args[1], pick);
}

}  // namespace brumo
