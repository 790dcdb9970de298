// `in`: whether each item of a collection (or one atom) occurs among the
// items of another value. Items are compared with the `=` operator, one
// pair at a time; only an atom against a column of comparable type goes
// through the column kernel.
#include <arrow/api.h>

#include <vector>

#include "builtins/collections/collection_builtins.h"
#include "builtins/operators/operators.h"
#include "frame/column/arrow_status.h"
#include "frame/expr/expr.h"
#include "frame/kernels/series_ops.h"

namespace brumo::coll {
namespace {

// As the second operand, a value with this code makes a collection fail, but is compared directly
// by ops::eq when the first operand's code is zero or below.
constexpr int16_t kFnCode = -102;

// Both ends are included: -14 and 0 pass, while kFnCode at -102 falls outside the range and needs
// its own test.
bool is_atom_or_null(int16_t code) { return code >= -14 && code <= 0; }

BrumoErr in_err(const OmbraObj& collection, const OmbraObj& values) {
  return BrumoErr::UnsupportedBinaryOpErr("in", type_name(collection), type_name(values));
}

// Only the Boolean true counts as a match; any other answer or an error
// is no match.
bool equal(const OmbraObj& a, const OmbraObj& b) {
  auto r = ops::eq(a, b);
  return r.ok() && r->is(Kind::Boolean) && r->get<Kind::Boolean>();
}

// Stops at the first match, so the full cost of one call per value is paid only when the item is
// absent or comes last. Empty values give false.
bool any_equal(const OmbraObj& item, const MixedList& values) {
  for (const auto& v : values)
    if (equal(item, v)) return true;
  return false;
}

// The items of a series, list or dictionary (its values); nothing for
// any other kind.
std::optional<MixedList> items_of(const OmbraObj& v) {
  // A failed to_items becomes nullopt as well, so the caller reports one "in" error naming both
  // operand types.
  if (v.is(Kind::Series)) {
    auto items = v.to_items();
    if (!items.ok()) return std::nullopt;
    return std::move(*items);
  }
  if (auto* list = v.get_if<Kind::MixedList>()) return *list;
  if (auto* dict = v.get_if<Kind::Dict>()) {
    MixedList out;
    out.reserve(dict->size());
    for (const auto& [key, value] : *dict) out.push_back(value);
    return out;
  }
  return std::nullopt;
}

// The answers must stand in the order items_of produced the items, one for each. A dictionary
// keeps its keys and takes Boolean atoms as values; a series or a list gives an unnamed Boolean
// series.
Result<OmbraObj> answers_shaped_like(const OmbraObj& collection, const std::vector<bool>& answers) {
  if (auto* dict = collection.get_if<Kind::Dict>()) {
    Dict out;
    size_t i = 0;
    for (const auto& [key, value] : *dict) out.insert(key, OmbraObj::boolean(answers[i++]));
    return OmbraObj::dict(std::move(out));
  }
  arrow::BooleanBuilder builder;
  // UnsafeAppend does not check capacity, so the room for all answers has to be reserved before
  // the loop.
  FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(answers.size())));
  for (bool b : answers) builder.UnsafeAppend(b);
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return OmbraObj::series(frame::Series(std::string(), std::move(out)));
}

// Only a series with a type code from 1 to 13 goes to the column kernel; other series are compared
// item by item.
bool is_engine_comparable(const OmbraObj& v) {
  const int16_t code = type_code(v);
  return v.is(Kind::Series) && code >= 1 && code <= 13;
}

// The unit of a type is dropped here: date32 and date64 are both Date, and a timestamp of any unit
// is Datetime.
enum class Temporal { None, Date, Datetime, Duration, Time };

Temporal temporal_of(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: return Temporal::Date;
    case arrow::Type::TIMESTAMP: return Temporal::Datetime;
    case arrow::Type::DURATION: return Temporal::Duration;
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: return Temporal::Time;
    default: return Temporal::None;
  }
}

// Which side is cast to what before two temporal columns are compared.
enum class Cast { Fail, None, ItemToValues, ValuesToItem, BothToTime, ItemToTime, ValuesToTime };

// Dates are cast up to datetimes, whichever side they stand on, and never compared with durations
// or times. The caller must rule out Temporal::None on the values side first: a datetime item
// would otherwise fall into the last branch, which is meant for times.
Cast temporal_cast(Temporal item, Temporal values) {
  using T = Temporal;
  switch (item) {
    case T::Date:
      return values == T::Date ? Cast::None : values == T::Datetime ? Cast::ItemToValues : Cast::Fail;
    case T::Datetime:
      // Two datetimes still get a cast, since their units or zones may differ; the item takes the
      // column's type.
      return values == T::Date       ? Cast::ValuesToItem
             : values == T::Datetime ? Cast::ItemToValues
             : values == T::Duration ? Cast::BothToTime
                                     : Cast::ItemToTime;
    case T::Duration:
      return values == T::Date       ? Cast::Fail
             : values == T::Datetime ? Cast::BothToTime
             : values == T::Duration ? Cast::None
                                     : Cast::ItemToTime;
    case T::Time: return values == T::Date ? Cast::Fail : values == T::Time ? Cast::None : Cast::ValuesToTime;
    case T::None: break;
  }
  return Cast::None;
}

// The one-item column and the values column brought to comparable types.
Result<std::pair<frame::Series, frame::Series>> unify(frame::Series item, frame::Series values) {
  const auto& d1 = *item.type();
  const auto& d2 = *values.type();
  const Temporal t1 = temporal_of(d1), t2 = temporal_of(d2);
  // Here the values always take the item's type, so an i64 item against an i32 column casts the
  // column to i64. Temporal items against numeric or Boolean values take this path too, before the
  // temporal table is consulted.
  if ((frame::is_numeric_type(d1) || t1 != Temporal::None) &&
      (frame::is_numeric_type(d2) || d2.id() == arrow::Type::BOOL)) {
    BRUMO_ASSIGN_OR_RETURN(values, frame::series_cast_lenient(values, item.type()));
    return std::make_pair(item, values);
  }
  // If either side is not temporal, both keep their types and the kernel decides whether it can
  // compare them.
  if (t1 == Temporal::None || t2 == Temporal::None) return std::make_pair(item, values);
  const auto time = arrow::time64(arrow::TimeUnit::NANO);
  const Cast cast = temporal_cast(t1, t2);
  if (cast == Cast::Fail) return BrumoErr::Err("incomparable temporal types");
  if (cast == Cast::ItemToValues) {
    BRUMO_ASSIGN_OR_RETURN(item, frame::series_cast_lenient(item, values.type()));
  } else if (cast == Cast::ValuesToItem) {
    BRUMO_ASSIGN_OR_RETURN(values, frame::series_cast_lenient(values, item.type()));
  }
  // When both sides become times they share the nanosecond unit, so that equal times have equal
  // counts. The two tests are separate because BothToTime needs both casts.
  if (cast == Cast::BothToTime || cast == Cast::ItemToTime) {
    BRUMO_ASSIGN_OR_RETURN(item, frame::series_cast_lenient(item, time));
  }
  if (cast == Cast::BothToTime || cast == Cast::ValuesToTime) {
    BRUMO_ASSIGN_OR_RETURN(values, frame::series_cast_lenient(values, time));
  }
  return std::make_pair(item, values);
}

// An atom (not Null) looked up in a column by the column kernel.
Result<OmbraObj> atom_in_column(const OmbraObj& atom, const OmbraObj& values) {
  auto item = atom.to_series();
  // A failure to build the one-item column or to unify the types is reported as unsupported
  // operand types; a failure of the kernel itself keeps its own message as an evaluation error.
  if (!item.ok()) return in_err(atom, values);
  auto pair = unify(*item, values.get<Kind::Series>());
  if (!pair.ok()) return in_err(atom, values);
  auto found = frame::series_is_in(pair->first, pair->second);
  if (!found.ok()) return BrumoErr::EvalErr(found.error().message());
  const auto& chunks = found->data()->chunks();
  // The item column holds one item, so the first chunk that is not empty carries the answer. Empty
  // chunks may come before it. A null answer counts as false.
  for (const auto& chunk : chunks)
    if (chunk->length() > 0) {
      const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
      return OmbraObj::boolean(b.IsValid(0) && b.Value(0));
    }
  return OmbraObj::boolean(false);
}

}  // namespace

Result<OmbraObj> in_builtin(Args args) {
  const OmbraObj& collection = args[0];
  const OmbraObj& values = args[1];
  // One expression operand is enough to turn both into expressions. With nulls_equal set, a null
  // item matches a null among the values, as it does in the null lookup below.
  if (collection.is(Kind::Expr) || values.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto c, collection.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto v, values.to_lit_expr());
    return OmbraObj::expr(frame::function("is_in", {c, v}, {{"nulls_equal", true}}));
  }
  const int16_t tc = type_code(collection), tv = type_code(values);
  // A positive code means a collection, which gets one answer per item. Single values are handled
  // after this block and get one Boolean or the result of ops::eq.
  if (tc > 0) {
    if (tv == kFnCode) return in_err(collection, values);
    auto items = items_of(collection);
    if (!items) return in_err(collection, values);
    std::vector<bool> answers(items->size());
    if (is_atom_or_null(tv)) {
      for (size_t i = 0; i < items->size(); ++i) answers[i] = equal((*items)[i], values);
    } else {
      auto value_items = items_of(values);
      if (!value_items) return in_err(collection, values);
      for (size_t i = 0; i < items->size(); ++i) answers[i] = any_equal((*items)[i], *value_items);
    }
    return answers_shaped_like(collection, answers);
  }
  // This returns the answer of ops::eq unchanged, errors included, whereas equal() turns an error
  // into false. It stands before the kFnCode refusal, so such a value can still be compared with
  // an atom.
  if (is_atom_or_null(tv) || tv == kFnCode) return ops::eq(collection, values);
  if (tc == kFnCode) return in_err(collection, values);
  if (is_engine_comparable(values)) {
    // atom_in_column does not take nulls, so a null is answered from the null count: it is found
    // if the column holds at least one.
    if (collection.is_null()) return OmbraObj::boolean(values.get<Kind::Series>().null_count() > 0);
    return atom_in_column(collection, values);
  }
  auto value_items = items_of(values);
  if (!value_items) return in_err(collection, values);
  return OmbraObj::boolean(any_equal(collection, *value_items));
}

}  // namespace brumo::coll
