/*
 * Adapters between the language's argument list and the engine's operations on variables, tick
 * counters and partitioned tables. Each one converts its arguments first and returns early on a
 * conversion error, so a bad argument leaves the engine untouched. The state belongs to the
 * HostCore passed in; nothing is kept here between calls.
 */
#include "eval/var_builtins.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/compute.h"

#include "engine/host_core.h"

namespace brumo {
namespace {

// Takes a string or a symbol alike and copies its text, so the result does not depend on the
// argument's lifetime.
Result<std::string> name_arg(const OmbraObj& v) {
  if (v.is(Kind::String) || v.is(Kind::Symbol)) return std::string(*v.as_str());
  return BrumoErr::MismatchedTypeErr("str", type_name(v));
}

// The cast is modulo 2^64: -1 becomes 18446744073709551615, so one upper-bound test is enough to
// catch both ends.
Result<uint64_t> index_arg(const OmbraObj& v) {
  BRUMO_ASSIGN_OR_RETURN(int64_t n, v.to_i64());
  return static_cast<uint64_t>(n);  // negative indices become huge and are refused
}

// Wraps an engine count as a value and passes an error through unchanged.
Result<OmbraObj> as_i64(Result<int64_t> r) {
  if (!r.ok()) return std::move(r).error();
  return OmbraObj::i64(*r);
}

}  // namespace

Result<OmbraObj> set_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string name, name_arg(args[0]));
  core->set_var(name, args[1]);
  // The result is the name as it was given, not the stored value.
  return args[0];
}

Result<OmbraObj> get_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string name, name_arg(args[0]));
  // A name with no value gives null rather than an error, so the caller can't tell it from a
  // variable that holds null.
  return core->get_var(name).value_or(OmbraObj::null());
}

Result<OmbraObj> del_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string name, name_arg(args[0]));
  return core->del_var(name);
}

Result<OmbraObj> tables_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string prefix, name_arg(args[0]));
  return core->table_names(prefix);
}

Result<OmbraObj> list_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string pattern, name_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(OmbraObj listing, core->list_vars(pattern));
  // Must succeed before the sort and take below, which run through Arrow's compute functions.
  BRUMO_TRY(frame::ensure_compute());
  const auto& table = listing.get<Kind::DataFrame>().table();
  // A sort key defaults to ascending order, so the listing comes out by name from low to high.
  arrow::compute::SortOptions order({arrow::compute::SortKey("name")});
  auto indices = arrow::compute::SortIndices(arrow::Datum(table), order);
  if (!indices.ok()) return BrumoErr::Err(indices.status().ToString());
  // SortIndices only yields row positions; Take builds the reordered table from them. For names b,
  // a the positions are 1, 0.
  auto sorted = arrow::compute::Take(arrow::Datum(table), arrow::Datum(*indices));
  if (!sorted.ok()) return BrumoErr::Err(sorted.status().ToString());
  return OmbraObj::data_frame(frame::DataFrame(sorted->table()));
}

Result<OmbraObj> drain_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string name, name_arg(args[0]));
  return core->drain(name);
}

Result<OmbraObj> tick_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t index, index_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(int64_t inc, args[1].to_i64());
  return as_i64(core->tick(index, inc));
}

Result<OmbraObj> tock_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t index, index_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(int64_t value, args[1].to_i64());
  return as_i64(core->set_tick_count(index, value));
}

Result<OmbraObj> load_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string path, name_arg(args[0]));
  // A failed load returns its error here; null means success.
  BRUMO_TRY(core->load_par_df(path));
  return OmbraObj::null();
}

Result<OmbraObj> par_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(std::string name, name_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(PartitionedDataFrame table, core->get_par_df(name));
  // The table is moved into shared const storage, so holders of the value share one immutable
  // object.
  return OmbraObj::par_df(std::make_shared<const PartitionedDataFrame>(std::move(table)));
}

}  // namespace brumo
