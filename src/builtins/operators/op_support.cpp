/*
 * Carries a binary operator from single values into collections and gives the operators one way to
 * report errors and read operands. An operator passes itself as f; atom_collection_step,
 * collection_rules and the two series routines pick the positional routine for the pair of kinds,
 * and that routine calls f on the elements, which may lead back into the same dispatch. Length
 * checks come before any element work. The temporal helpers bring two atoms to one unit, so that
 * callers can compare plain counts.
 */
#include "builtins/operators/op_support.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "builtins/collections/item_maps.h"
#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/display/dtype_display.h"

namespace brumo::ops {

BrumoErr binary_op_err(const BinaryOpRecord& op) {
  return BrumoErr::UnsupportedBinaryOpErr(std::string(op.name), type_name(op.left), type_name(op.right));
}

BrumoErr binary_op_err_over(const BinaryOpRecord& op, const BrumoErr&) { return binary_op_err(op); }

BrumoErr from_df_err(const BrumoErr& engine_error) { return BrumoErr::Err(engine_error.message()); }

BrumoErr series_op_err(const BinaryOpRecord& op, const BrumoErr& engine_error) {
  if (engine_error.is(ErrKind::UnsupportedBinaryOpErr)) return binary_op_err(op);
  return from_df_err(engine_error);
}

BrumoErr rename_binary_op_err(const BinaryOpRecord& op, BrumoErr nested) {
  // Only the unsupported-pair error names operand types, so it alone is rebuilt; a length mismatch
  // found deeper down keeps its own counts.
  if (nested.is(ErrKind::UnsupportedBinaryOpErr)) return binary_op_err(op);
  return nested;
}

// The view points into the operand's own storage, so value must outlive it; a caller that keeps
// the text has to copy it.
Result<std::string_view> expect_str(const OmbraObj& value) {
  if (auto* s = value.get_if<Kind::String>()) return std::string_view(*s);
  if (auto* s = value.get_if<Kind::Symbol>()) return std::string_view(*s);
  return BrumoErr::MismatchedTypeErr("str", type_name(value));
}

// Floats, texts and collections give an error, so a caller that dereferences the result directly
// must first have tested the operand with is_integral_atom or a narrower test.
Result<int64_t> expect_i64(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean: return static_cast<int64_t>(value.get<Kind::Boolean>() ? 1 : 0);
    case Kind::U8: return static_cast<int64_t>(value.get<Kind::U8>());
    case Kind::I16: return static_cast<int64_t>(value.get<Kind::I16>());
    case Kind::I32: return static_cast<int64_t>(value.get<Kind::I32>());
    case Kind::Date: return static_cast<int64_t>(value.get<Kind::Date>());
    case Kind::I64: return value.get<Kind::I64>();
    case Kind::Time: return value.get<Kind::Time>();
    case Kind::Datetime: return value.get<Kind::Datetime>();
    case Kind::Timestamp: return value.get<Kind::Timestamp>();
    case Kind::Duration: return value.get<Kind::Duration>();
    default: return BrumoErr::MismatchedTypeErr("i64", type_name(value));
  }
}

Result<frame::Series> ensure_integer_series(const frame::Series& series) {
  auto id = series.type()->id();
  switch (id) {
    case arrow::Type::BOOL:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
      // Returned with its own type, so booleans and unsigned integers are not widened here.
      return series;
    case arrow::Type::DATE32:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::TIME64: {
      // The stored counts, reinterpreted: nothing can fail or change.
      auto target = id == arrow::Type::DATE32 ? arrow::int32() : arrow::int64();
      std::vector<std::shared_ptr<arrow::Array>> chunks;
      for (const auto& chunk : series.data()->chunks()) {
        FRAME_ASSIGN_OR_RETURN(auto view, chunk->View(target));
        chunks.push_back(std::move(view));
      }
      // The type is passed along with the chunks because a series without chunks has nothing to
      // infer it from.
      return frame::Series(series.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), target));
    }
    default: return BrumoErr::Err("Not an integer series: " + frame::dtype_display(*series.type()));
  }
}

bool is_plain_number_atom(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64:
    case Kind::F32:
    case Kind::F64:
      return true;
    default: return false;
  }
}

namespace {

// Date counts days, Datetime milliseconds and Timestamp nanoseconds; these factors lead from one
// to the next, as 86400000 times 1000000 is 86400000000000.
constexpr int64_t kNanosPerDay = 86400000000000;
constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kNanosPerMilli = 1000000;

// The % operator takes the sign of a, so a negative remainder is moved up by m. With m = 86400000,
// a = -1 gives 86399999, the last millisecond of the day before. m must be positive.
int64_t floor_mod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

int64_t time_of_day(int64_t nanos) { return floor_mod(nanos, kNanosPerDay); }

std::optional<TemporalPair> temporal_pair(const OmbraObj& left, const OmbraObj& right) {
  using I = __int128;
  const Kind a = left.kind(), b = right.kind();
  // A failed read turns into 0 unnoticed, so both operands must be known to be temporal
  // beforehand: two F64 atoms would come back as a matching pair of zeros.
  auto n = [](const OmbraObj& v) -> int64_t { return expect_i64(v).value_or(0); };
  const I x = n(left), y = n(right);
  // Time of day of a Datetime (ms) or Timestamp (ns), floored into the day.
  auto tod = [&](const OmbraObj& v) -> I {
    if (v.is(Kind::Datetime)) return static_cast<I>(floor_mod(n(v), kMillisPerDay)) * kNanosPerMilli;
    return time_of_day(n(v));
  };
  // Equal kinds share a unit already, and this is the one way two durations form a pair.
  if (a == b) return TemporalPair{a, x, y};
  switch (a) {
    case Kind::Date:
      if (b == Kind::Datetime) return TemporalPair{Kind::Datetime, x * kMillisPerDay, y};
      // A date 106752 days after the epoch is already past the 64-bit range in nanoseconds, which
      // is why the product is taken in 128 bits.
      if (b == Kind::Timestamp) return TemporalPair{Kind::Timestamp, x * kNanosPerDay, y};
      return std::nullopt;
    case Kind::Time:
      // Against a time the day of the instant is dropped and the pair is in nanoseconds: a
      // datetime of 90000000 ms leaves 3600000 ms, so it meets the time as 3600000000000, one in
      // the morning.
      if (b == Kind::Datetime || b == Kind::Timestamp) return TemporalPair{Kind::Time, x, tod(right)};
      return std::nullopt;
    case Kind::Datetime:
      if (b == Kind::Date) return TemporalPair{Kind::Datetime, x, y * kMillisPerDay};
      if (b == Kind::Time) return TemporalPair{Kind::Time, tod(left), y};
      if (b == Kind::Timestamp) return TemporalPair{Kind::Timestamp, x * kNanosPerMilli, y};
      return std::nullopt;
    case Kind::Timestamp:
      if (b == Kind::Date) return TemporalPair{Kind::Timestamp, x, y * kNanosPerDay};
      if (b == Kind::Time) return TemporalPair{Kind::Time, tod(left), y};
      if (b == Kind::Datetime) return TemporalPair{Kind::Timestamp, x, y * kNanosPerMilli};
      return std::nullopt;
    default: return std::nullopt;
  }
}

Result<OmbraObj> atom_with_list(const OmbraObj& atom, const MixedList& list, BinaryFn f) {
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_atom_items(atom, list, f));
  return OmbraObj::list(std::move(out));
}

Result<OmbraObj> list_with_atom(const MixedList& list, const OmbraObj& atom, BinaryFn f) {
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_items_atom(list, atom, f));
  return OmbraObj::list(std::move(out));
}

Result<OmbraObj> atom_with_dict(const OmbraObj& atom, const Dict& dict, BinaryFn f) {
  // The lambda keeps the atom on the left, as written, which matters for an operator that is not
  // commutative; dict_with_atom does the reverse.
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(dict, [&](const OmbraObj& value) { return f(atom, value); }));
  return OmbraObj::dict(std::move(out));
}

Result<OmbraObj> dict_with_atom(const Dict& dict, const OmbraObj& atom, BinaryFn f) {
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(dict, [&](const OmbraObj& value) { return f(value, atom); }));
  return OmbraObj::dict(std::move(out));
}

// The routines below compare the two counts before they call this one.
Result<OmbraObj> list_with_list(const MixedList& left, const MixedList& right, BinaryFn f) {
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_item_pairs(left, right, f));
  return OmbraObj::list(std::move(out));
}

Result<OmbraObj> dict_with_list(const Dict& dict, const MixedList& items, BinaryFn f) {
  // Too few items is an error, since items[i++] would run past the end; surplus items are ignored,
  // so two entries with three items use items 0 and 1. The callers below ask for equal counts.
  if (items.size() < dict.size()) return BrumoErr::MismatchedLengthErr(dict.size(), items.size());
  size_t i = 0;
  // The counter pairs by position and relies on one call per entry, in the dictionary's order.
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(dict, [&](const OmbraObj& value) { return f(value, items[i++]); }));
  return OmbraObj::dict(std::move(out));
}

Result<OmbraObj> list_with_dict(const MixedList& items, const Dict& dict, BinaryFn f) {
  if (items.size() < dict.size()) return BrumoErr::MismatchedLengthErr(items.size(), dict.size());
  size_t i = 0;
  BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(dict, [&](const OmbraObj& value) { return f(items[i++], value); }));
  return OmbraObj::dict(std::move(out));
}

// An empty optional means that the kinds do not fit and the caller should try its next rule; an
// error from f comes back inside the optional and is final. Two atoms also give nothing, so
// callers handle them separately.
std::optional<Result<OmbraObj>> atom_collection_step(const OmbraObj& left, const OmbraObj& right, BinaryFn f) {
  if (is_atom_code(left)) {
    if (auto* list = right.get_if<Kind::MixedList>()) return atom_with_list(left, *list, f);
    if (auto* dict = right.get_if<Kind::Dict>()) return atom_with_dict(left, *dict, f);
  }
  if (is_atom_code(right)) {
    if (auto* list = left.get_if<Kind::MixedList>()) return list_with_atom(*list, right, f);
    if (auto* dict = left.get_if<Kind::Dict>()) return dict_with_atom(*dict, right, f);
  }
  return std::nullopt;
}

Result<OmbraObj> collection_with_series(const OmbraObj& left, const frame::Series& right, BinaryFn f) {
  const uint64_t n = static_cast<uint64_t>(right.length());
  if (auto* list = left.get_if<Kind::MixedList>()) {
    // Checked before to_items, so a mismatch does not cost the expansion of the series.
    if (list->size() != n) return BrumoErr::MismatchedLengthErr(list->size(), n);
    BRUMO_ASSIGN_OR_RETURN(auto items, OmbraObj::series(right).to_items());
    return list_with_list(*list, items, f);
  }
  // left must be a dictionary if it is not a list; callers test for the two kinds first.
  const Dict& dict = left.get<Kind::Dict>();
  if (dict.size() != n) return BrumoErr::MismatchedLengthErr(n, dict.size());
  BRUMO_ASSIGN_OR_RETURN(auto items, OmbraObj::series(right).to_items());
  return dict_with_list(dict, items, f);
}

// list_count_first changes only the order of the counts in the error for a list; against a
// dictionary the series length comes first either way.
Result<OmbraObj> series_with_collection(const frame::Series& left, const OmbraObj& right, BinaryFn f,
                                        bool list_count_first) {
  const uint64_t n = static_cast<uint64_t>(left.length());
  if (auto* list = right.get_if<Kind::MixedList>()) {
    if (list->size() != n)
      return list_count_first ? BrumoErr::MismatchedLengthErr(list->size(), n)
                              : BrumoErr::MismatchedLengthErr(n, list->size());
    BRUMO_ASSIGN_OR_RETURN(auto items, OmbraObj::series(left).to_items());
    return list_with_list(items, *list, f);
  }
  const Dict& dict = right.get<Kind::Dict>();
  if (dict.size() != n) return BrumoErr::MismatchedLengthErr(n, dict.size());
  BRUMO_ASSIGN_OR_RETURN(auto items, OmbraObj::series(left).to_items());
  return list_with_dict(items, dict, f);
}

std::string shape_text(const Matrix& m) {
  return "(" + std::to_string(m.rows) + ", " + std::to_string(m.cols) + ")";
}

}  // namespace brumo::ops

namespace brumo::ops {

Result<OmbraObj> keep_entry(const OmbraObj& value) { return value; }

// With multiplication as both and keep_entry for the rest, {a: 1, b: 2} and {b: 3, c: 4} merge to
// {a: 1, b: 6, c: 4}. The first error returns at once and the partly filled result is dropped.
Result<OmbraObj> merge_dict_entries(const Dict& left, const Dict& right, BinaryFn both, EntryFn left_only,
                                    EntryFn right_only) {
  Dict out;
  for (const auto& [key, value] : left) {
    const OmbraObj* theirs = right.find(key);
    BRUMO_ASSIGN_OR_RETURN(auto merged, theirs ? both(value, *theirs) : left_only(value));
    out.insert(key, std::move(merged));
  }
  for (const auto& [key, value] : right) {
    // Shared keys were combined in the first pass; without this skip, right_only would be applied
    // to them as well.
    if (left.contains(key)) continue;
    BRUMO_ASSIGN_OR_RETURN(auto merged, right_only(value));
    out.insert(key, std::move(merged));
  }
  return OmbraObj::dict(std::move(out));
}

Result<OmbraObj> collection_rules(const BinaryOpRecord& op, BinaryFn f, DictMergeFn merge) {
  const OmbraObj& left = op.left;
  const OmbraObj& right = op.right;
  // This holds for two dictionaries too, although they are matched by key: two entries against one
  // fail here and merge is not called.
  if (left.len() != right.len()) return BrumoErr::MismatchedLengthErr(left.len(), right.len());
  const auto* rlist = right.get_if<Kind::MixedList>();
  const auto* rdict = right.get_if<Kind::Dict>();
  if (auto* s = left.get_if<Kind::Series>()) {
    BRUMO_ASSIGN_OR_RETURN(auto items, left.to_items());
    (void)s;
    // rdict is dereferenced without a test wherever rlist is null, so right has to be a list or a
    // dictionary.
    return rlist ? list_with_list(items, *rlist, f) : list_with_dict(items, *rdict, f);
  }
  if (auto* list = left.get_if<Kind::MixedList>())
    return rlist ? list_with_list(*list, *rlist, f) : list_with_dict(*list, *rdict, f);
  if (auto* dict = left.get_if<Kind::Dict>()) {
    if (rlist) return dict_with_list(*dict, *rlist, f);
    // An operator without a rule for two dictionaries passes a null merge, and the pair falls
    // through to the unsupported error.
    if (merge) return merge(*dict, *rdict, f);
  }
  return binary_op_err(op);
}

}  // namespace brumo::ops
