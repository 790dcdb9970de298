// `range`: integer series from a count or a start/stop pair, date series
// from a pair of dates. `shift`: a series or list moved by n places.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "builtins/collections/collection_builtins.h"
#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/memory_budget.h"
#include "frame/expr/expr.h"
#include "frame/kernels/series_ops.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

constexpr const char* kRange = "range";

// start, start + 1, ..., stop - 1 as i64 (nothing when stop <= start). The
// count is taken in unsigned arithmetic: two i64 bounds can lie 2^64 - 1
// apart; a count no machine could hold is refused before allocating.
Result<frame::Series> consecutive(int64_t start, int64_t stop) {
  arrow::Int64Builder builder;
  if (stop > start) {
    const uint64_t count = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    // 2^40 items of eight bytes are already 8 TiB. The limit also keeps the count far below the
    // i64 maximum, so the cast for Reserve cannot turn it negative.
    if (count > (uint64_t{1} << 40)) return frame::not_enough_memory();
    BRUMO_TRY(frame::check_result_items(count, sizeof(int64_t)));
    FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(count)));
    // The sum is taken unsigned and cast back, so no signed addition can overflow: start -3 with i
    // = 5 wraps round to 2.
    for (uint64_t i = 0; i < count; ++i) builder.UnsafeAppend(static_cast<int64_t>(static_cast<uint64_t>(start) + i));
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return frame::Series(std::string(), std::move(out));
}

// A Boolean counts as an integer atom here.
bool is_int_atom(const OmbraObj& v) {
  return v.is(Kind::Boolean) || v.is(Kind::U8) || v.is(Kind::I16) || v.is(Kind::I32) || v.is(Kind::I64);
}

Result<OmbraObj> range_of_pair(const frame::Series& pair) {
  const bool dates = pair.type()->id() == arrow::Type::DATE32;
  BRUMO_TRY(frame::ensure_compute());
  frame::Series wide = pair;
  if (dates) {
    // Day numbers: date32 casts to its i32 count, which widens to i64.
    FRAME_ASSIGN_OR_RETURN(auto days, arrow::compute::Cast(arrow::Datum(pair.data()), arrow::int32()));
    wide = frame::Series(pair.name(), days.chunked_array());
  }
  // Integer bounds of any width become i64, which is what the Int64Array cast below relies on.
  BRUMO_ASSIGN_OR_RETURN(auto ints, frame::series_cast_lenient(wide, arrow::int64()));
  // The two bounds may lie in separate chunks, while indexes 0 and 1 below need them in one array.
  BRUMO_ASSIGN_OR_RETURN(auto bounds, ints.combined());
  const auto& b = static_cast<const arrow::Int64Array&>(*bounds);
  // A null bound counts as 0, so the pair null, 3 gives 0, 1, 2; for dates, 0 is 1970-01-01.
  const int64_t start = b.IsValid(0) ? b.Value(0) : 0;
  const int64_t stop = b.IsValid(1) ? b.Value(1) : 0;
  if (dates) {
    // Nothing is lost by narrowing, because both values came from 32-bit day numbers.
    const auto first = static_cast<int32_t>(start), last = static_cast<int32_t>(stop);
    if (last < first)
      return BrumoErr::Err("Requires start date '" + OmbraObj::date(first).fmt() + "' >= end date '" +
                           OmbraObj::date(last).fmt() + "' for '" + kRange + "'");
    // The end date is included: the run stops one day after it, counted
    // in 64 bits so the last representable day has a successor.
    BRUMO_ASSIGN_OR_RETURN(auto days, consecutive(first, int64_t{last} + 1));
    // The way back goes through i32, the storage type of date32. The day numbers 100 and 102 give
    // 100, 101, 102. The extra day is only the exclusive stop and never an item, so each item
    // still fits in 32 bits.
    BRUMO_ASSIGN_OR_RETURN(auto narrow, frame::series_cast_lenient(days, arrow::int32()));
    FRAME_ASSIGN_OR_RETURN(auto as_dates, arrow::compute::Cast(arrow::Datum(narrow.data()), arrow::date32()));
    return OmbraObj::series(frame::Series(std::string(), as_dates.chunked_array()));
  }
  // Equal bounds pass and give an empty series, whereas two equal dates give that one date.
  if (stop < start)
    return BrumoErr::Err("Requires stop '" + std::to_string(stop) + "' >= '" + std::to_string(start) + "' for '" +
                         kRange + "'");
  BRUMO_ASSIGN_OR_RETURN(auto out, consecutive(start, stop));
  return OmbraObj::series(std::move(out));
}

Result<OmbraObj> shift_list(const MixedList& items, int64_t n) {
  const uint64_t length = items.size();
  // The sign is dropped in unsigned arithmetic because the smallest i64 has no positive
  // counterpart: -2^63 gives 2^63 here, where a signed negation would overflow.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  MixedList out;
  out.reserve(items.size());
  // At or beyond the length no item survives, so the result is filler only. The test also keeps
  // the iterator offsets below within the list and covers the empty list.
  if (magnitude >= length) {
    out.resize(items.size());
  } else if (n >= 0) {
    // resize adds default-constructed items, which fill the opened places. From 1, 2, 3, a shift
    // of 1 gives filler, 1, 2, and a shift of -1 gives 2, 3, filler, so the length is kept.
    out.resize(magnitude);
    out.insert(out.end(), items.begin(), items.end() - static_cast<std::ptrdiff_t>(magnitude));
  } else {
    out.insert(out.end(), items.begin() + static_cast<std::ptrdiff_t>(magnitude), items.end());
    out.resize(items.size());
  }
  return OmbraObj::list(std::move(out));
}

}  // namespace

Result<OmbraObj> range_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (is_int_atom(v)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t n, v.to_i64());
    // Zero is accepted and gives an empty series; 3 gives 0, 1, 2.
    if (n < 0) return BrumoErr::Err("Requires a positive int for 'range'");
    BRUMO_ASSIGN_OR_RETURN(auto out, consecutive(0, n));
    return OmbraObj::series(std::move(out));
  }
  if (auto* s = v.get_if<Kind::Series>()) {
    const auto id = s->type()->id();
    // range_of_pair reads items 0 and 1 without checking the length, so exactly two items must be
    // ensured here.
    if ((arrow::is_integer(id) || id == arrow::Type::DATE32) && s->length() == 2) return range_of_pair(*s);
  }
  return BrumoErr::Err("Requires i64 or i64s(size 2) or dates(size 2) for 'range'");
}

Result<OmbraObj> shift_builtin(Args args) {
  const OmbraObj& n = args[0];
  const OmbraObj& collection = args[1];
  if (n.is(Kind::Expr) || collection.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto by, n.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto input, collection.to_lit_expr());
    // The built-in takes the offset first and the collection second; the shift node wants them the
    // other way round.
    return OmbraObj::expr(frame::function("shift", {input, by}));
  }
  // The check runs after the expression branch because it asks for an integer or Boolean offset,
  // which an expression is not.
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::Args}));
  BRUMO_ASSIGN_OR_RETURN(int64_t by, n.to_i64());
  if (auto* s = collection.get_if<Kind::Series>()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_shift(*s, by));
    return OmbraObj::series(std::move(out));
  }
  if (auto* list = collection.get_if<Kind::MixedList>()) return shift_list(*list, by);
  return BrumoErr::UnsupportedUnaryOpErr("shift", type_name(collection));
}

}  // namespace brumo::coll
