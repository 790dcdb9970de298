/*
 * Tests arguments against their declared classes and words the messages for those that do not fit.
 * check_arg_types walks arguments and classes in step, check_arg_type settles one pair through
 * arg_type_matches, and an empty text means the pair fits. Matching goes by the value's kind, by
 * its numeric type code, or by both. A new ArgType needs a name in the table, a case in the switch
 * and a higher kArgTypeCount.
 */
#include "value/arg_type.h"

namespace brumo {
namespace {

// Indexed by the numeric value of ArgType, so the order must follow the enum exactly. A missing
// entry would still compile and leave a null pointer at the end.
constexpr const char* kNames[kArgTypeCount] = {
    "args",
    "bool",
    "bool | int",
    "expr",
    "bool | int | float",
    "bool(s) | int(s)",
    "bool(s) | int(s) | float(s)",
    "bool(s) | int(s) | float(s) | temporal(s)",
    "ints | floats | temporals",
    "dict",
    "dict | series",
    "dataframe",
    "lazyframe",
    "dataframe | series",
    "dataframe | matrix",
    "dataframe | list",
    "series",
    "str",
    "str(s) | sym(s)",
    "str | str(s)",
    "str | sym",
    "sym",
    "sym(s)",
    "syms",
    "timestamp",
    "datetime(s) | timestamp(s)",
    "duration",
};

bool is_any(const OmbraObj& v, std::initializer_list<Kind> kinds) {
  for (Kind k : kinds)
    if (v.is(k)) return true;
  return false;
}

// The kind test comes first, so a value that is not a Series fails even if its type code is
// listed.
bool series_of(const OmbraObj& v, std::initializer_list<int16_t> codes) {
  if (!v.is(Kind::Series)) return false;
  int16_t code = type_code(v);
  for (int16_t c : codes)
    if (c == code) return true;
  return false;
}

// Both ends are inclusive and the kind is not looked at: -5 to 5 admits every value whose code
// lies there, 0 included.
bool code_between(const OmbraObj& v, int lo, int hi) {
  int code = type_code(v);
  return code >= lo && code <= hi;
}

}  // namespace

const char* arg_type_name(ArgType type) {
  auto i = static_cast<size_t>(type);
  return i < kArgTypeCount ? kNames[i] : "args";
}

bool arg_type_matches(ArgType type, const OmbraObj& v) {
  switch (type) {
    case ArgType::Args: return true;
    case ArgType::Bool: return v.is(Kind::Boolean);
    case ArgType::BoolInt: return is_any(v, {Kind::Boolean, Kind::U8, Kind::I16, Kind::I32, Kind::I64});
    case ArgType::Expr: return v.is(Kind::Expr);
    case ArgType::BoolIntFloat:
      return is_any(v, {Kind::Boolean, Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::F32, Kind::F64});
    case ArgType::BoolsInts: return code_between(v, -5, 5);
    case ArgType::BoolsIntsFloats:
      return is_any(v, {Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::F32, Kind::F64}) ||
             series_of(v, {15, 3, 4, 5, 11, 12});
    case ArgType::BoolsIntsFloatsTemporals: return code_between(v, -12, 12);
    // The gap keeps out codes 13 and 14, which the text and symbol classes below use: 12 and 15
    // pass, 13 does not.
    case ArgType::IntsFloatsTemporals: return code_between(v, 2, 12) || code_between(v, 15, 18);
    case ArgType::Dict: return v.is(Kind::Dict);
    case ArgType::DictSeries: return is_any(v, {Kind::Dict, Kind::Series});
    case ArgType::DataFrame: return v.is(Kind::DataFrame);
    case ArgType::LazyFrame: return v.is(Kind::LazyFrame);
    case ArgType::DataFrameSeries: return is_any(v, {Kind::DataFrame, Kind::Series});
    case ArgType::DataFrameMatrix: return is_any(v, {Kind::DataFrame, Kind::Matrix});
    case ArgType::DataFrameList: return is_any(v, {Kind::DataFrame, Kind::MixedList});
    case ArgType::Series: return v.is(Kind::Series);
    case ArgType::Str: return v.is(Kind::String);
    case ArgType::StrsSyms: return is_any(v, {Kind::String, Kind::Symbol}) || series_of(v, {13, 14});
    case ArgType::StrStrs: return v.is(Kind::String) || series_of(v, {13});
    case ArgType::StrSym: return is_any(v, {Kind::String, Kind::Symbol});
    case ArgType::Sym: return v.is(Kind::Symbol);
    case ArgType::Syms: return v.is(Kind::Symbol) || series_of(v, {14});
    case ArgType::SymSeries:
      // An empty MixedList also passes, so callers must be ready for either form; a list with
      // elements fails whatever they are.
      return series_of(v, {14}) || (v.is(Kind::MixedList) && v.get<Kind::MixedList>().empty());
    case ArgType::Timestamp: return v.is(Kind::Timestamp);
    case ArgType::DatetimeTimestamp: return is_any(v, {Kind::Datetime, Kind::Timestamp});
    case ArgType::Duration: return v.is(Kind::Duration);
  }
  return false;
}

std::string check_arg_type(const OmbraObj& value, size_t index, ArgType type) {
  if (arg_type_matches(type, value)) return std::string();
  return std::string("Expect data type '") + arg_type_name(type) + "' for '" + std::to_string(index + 1) +
         "' argument , got '" + type_name(value) + "'.";
}

Status check_arg_types(Args args, std::span<const ArgType> types) {
  std::string joined;
  // Surplus arguments or classes go unchecked: one argument against three classes can succeed, so
  // the argument count needs its own check.
  size_t n = std::min(args.size(), types.size());
  for (size_t i = 0; i < n; ++i) {
    std::string text = check_arg_type(args[i], i, types[i]);
    // Carries on after a mismatch, so that one error reports all of them.
    if (text.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += text;
  }
  if (joined.empty()) return Status();
  return BrumoErr::Err(std::move(joined));
}

Status check_arg_types(Args args, std::initializer_list<ArgType> types) {
  // The span only borrows the list's array, which lives until the call returns.
  return check_arg_types(args, std::span<const ArgType>(types.begin(), types.size()));
}

std::string arg_text(const OmbraObj& value) {
  if (const auto* s = value.get_if<Kind::String>()) return *s;
  if (const auto* s = value.get_if<Kind::Symbol>()) return *s;
  return {};
}

}  // namespace brumo
