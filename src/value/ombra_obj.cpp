/*
 * Gives the tagged value its checked reads, numeric coercions, length and integer-atom building.
 * The accessors and coercions test the tag and return either the payload or a mismatch error
 * naming the expected type and the value's own. The coercions share one helper that widens
 * integer-like payloads to 64 bits, and int_atom_like goes the other way, from a 64-bit integer to
 * a template's variant. Pointers and views handed out borrow from the value, so they must not be
 * used once it is changed or destroyed.
 */
#include "value/ombra_obj.h"

#include <algorithm>

#include "value/func.h"

namespace brumo {
namespace {

// Indexed by the tag's number, so the order must follow Kind exactly; two names swapped would
// mislabel variants without a compile error.
constexpr const char* kKindNames[kKindCount] = {
    "Boolean", "U8",        "I16",      "I32",       "I64",    "Date",   "Time",       "Datetime",     "Timestamp",
    "Duration", "F32",      "F64",      "String",    "Symbol", "Expr",   "Null",       "Series",       "Matrix",
    "MixedList", "Dict",    "DataFrame", "LazyFrame", "Fn",    "Err",    "Return",     "DelayedArg",   "ParDataFrame",
};

BrumoErr mismatch(const char* expected, const OmbraObj& value) {
  return BrumoErr::MismatchedTypeErr(expected, type_name(value));
}

// One nanosecond short of 24 hours: 86,400 seconds times 1,000,000,000, less 1.
constexpr int64_t kLastTimeOfDay = 86399999999999;

}  // namespace

const char* kind_name(Kind kind) {
  auto i = static_cast<size_t>(kind);
  // A tag outside the table, such as kNoPlain (255), reads as Null instead of indexing past the
  // end.
  return i < kKindCount ? kKindNames[i] : "Null";
}

OmbraObj OmbraObj::fn(Func f) { return make<Kind::Fn>(std::make_shared<const Func>(std::move(f))); }

OmbraObj OmbraObj::ret(OmbraObj value) {
  // Boxed because a value can't hold another of its own type inline; the const box can then be
  // shared by copies.
  return make<Kind::Return>(std::make_shared<const OmbraObj>(std::move(value)));
}

// ---- accessors ----

Result<int64_t> OmbraObj::as_i64() const {
  // Exact match with no widening: an I32 holding 5 is an error here, while to_i64 gives 5.
  if (auto* p = get_if<Kind::I64>()) return *p;
  return mismatch("i64", *this);
}
Result<int64_t> OmbraObj::as_time() const {
  if (auto* p = get_if<Kind::Time>()) return *p;
  return mismatch("time", *this);
}
Result<int64_t> OmbraObj::as_datetime() const {
  if (auto* p = get_if<Kind::Datetime>()) return *p;
  return mismatch("datetime", *this);
}
Result<int64_t> OmbraObj::as_duration() const {
  if (auto* p = get_if<Kind::Duration>()) return *p;
  return mismatch("duration", *this);
}
Result<const frame::DataFrame*> OmbraObj::as_df() const {
  if (auto* p = get_if<Kind::DataFrame>()) return p;
  return mismatch("df", *this);
}
Result<std::string_view> OmbraObj::as_sym() const {
  if (auto* p = get_if<Kind::Symbol>()) return std::string_view(*p);
  return mismatch("str", *this);
}
Result<std::string_view> OmbraObj::as_str() const {
  if (auto* p = get_if<Kind::String>()) return std::string_view(*p);
  if (auto* p = get_if<Kind::Symbol>()) return std::string_view(*p);
  return mismatch("str", *this);
}
Result<const Func*> OmbraObj::as_fn() const {
  if (auto* p = get_if<Kind::Fn>()) return p->get();
  return mismatch("func", *this);
}
Result<const frame::Series*> OmbraObj::as_series() const {
  if (auto* p = get_if<Kind::Series>()) return p;
  return mismatch("series", *this);
}
Result<const Dict*> OmbraObj::as_dict() const {
  if (auto* p = get_if<Kind::Dict>()) return p;
  return mismatch("dict", *this);
}
Result<const MixedList*> OmbraObj::as_list() const {
  // In a const method this picks the get_if that leaves shared items shared; the non-const one
  // would first copy them.
  if (auto* p = get_if<Kind::MixedList>()) return p;
  return mismatch("list", *this);
}
Result<const Matrix*> OmbraObj::as_matrix() const {
  if (auto* p = get_if<Kind::Matrix>()) return p;
  return mismatch("matrix", *this);
}

// ---- numeric coercions ----

namespace {

// The integer value of an integer-like atom (variants 0 to 9).
int64_t int_value(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean: return v.get<Kind::Boolean>() ? 1 : 0;
    case Kind::U8: return v.get<Kind::U8>();
    case Kind::I16: return v.get<Kind::I16>();
    case Kind::I32: return v.get<Kind::I32>();
    case Kind::I64: return v.get<Kind::I64>();
    case Kind::Date: return v.get<Kind::Date>();
    case Kind::Time: return v.get<Kind::Time>();
    case Kind::Datetime: return v.get<Kind::Datetime>();
    case Kind::Timestamp: return v.get<Kind::Timestamp>();
    case Kind::Duration: return v.get<Kind::Duration>();
    // The coercions below test is_int_like first, so this 0 never stands in for a value of another
    // kind.
    default: return 0;
  }
}

}  // namespace

Result<int64_t> OmbraObj::to_i64() const {
  if (is_int_like()) return int_value(*this);
  return mismatch("i64", *this);
}

Result<double> OmbraObj::to_f64() const {
  // Above 2^53 a double can't hold every integer, so 9007199254740993 becomes 9007199254740992.
  if (is_int_like()) return static_cast<double>(int_value(*this));
  if (auto* p = get_if<Kind::F32>()) return static_cast<double>(*p);
  if (auto* p = get_if<Kind::F64>()) return *p;
  return mismatch("f64", *this);
}

Result<float> OmbraObj::to_f32() const {
  if (is_int_like()) return static_cast<float>(int_value(*this));
  if (auto* p = get_if<Kind::F32>()) return *p;
  return mismatch("f32", *this);
}

Result<bool> OmbraObj::to_bool() const {
  // Zero is false whatever the kind, so midnight, the epoch day and an empty duration are all
  // false.
  if (is_int_like()) return int_value(*this) != 0;
  if (auto* p = get_if<Kind::F32>()) return static_cast<double>(*p) != 0.0;
  if (auto* p = get_if<Kind::F64>()) return *p != 0.0;
  return mismatch("bool", *this);
}

// ---- length ----

uint64_t OmbraObj::len() const {
  switch (kind()) {
    case Kind::Series: return static_cast<uint64_t>(get<Kind::Series>().length());
    case Kind::Matrix: return get<Kind::Matrix>().rows;
    case Kind::MixedList: return get<Kind::MixedList>().size();
    case Kind::Dict: return get<Kind::Dict>().size();
    case Kind::DataFrame: return static_cast<uint64_t>(get<Kind::DataFrame>().height());
    // Null, functions and lazy frames land here as well as atoms, so a length of 1 doesn't prove
    // the value is an atom.
    default: return 1;
  }
}

// ---- integer-like atom from a template ----

Result<OmbraObj> OmbraObj::int_atom_like(const OmbraObj& tmpl, int64_t n) {
  // Narrowing goes through unsigned types: the low bits, never UB.
  auto u = static_cast<uint64_t>(n);
  switch (tmpl.kind()) {
    // Tests the whole number rather than its low bits: 256 is true here but becomes 0 as a U8.
    case Kind::Boolean: return boolean(n != 0);
    case Kind::U8: return u8(static_cast<uint8_t>(u));
    case Kind::I16: return i16(static_cast<int16_t>(static_cast<uint16_t>(u)));
    case Kind::I32: return i32(static_cast<int32_t>(static_cast<uint32_t>(u)));
    case Kind::I64: return i64(n);
    case Kind::Date: return date(static_cast<int32_t>(static_cast<uint32_t>(u)));
    // Out-of-range times stop at the ends of the day instead of wrapping: -5 becomes 0.
    case Kind::Time: return time(std::clamp<int64_t>(n, 0, kLastTimeOfDay));
    case Kind::Datetime: return datetime(n);
    case Kind::Timestamp: return timestamp(n);
    case Kind::Duration: return duration(n);
    default:
      return BrumoErr::Err("Unsupported creating atom int type for '" + type_name(tmpl) + "'");
  }
}

}  // namespace brumo
