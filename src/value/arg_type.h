// ArgType: the parameter classes against which built-ins check their
// arguments. The display names are part of the user-visible messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

enum class ArgType : uint8_t {
  Args,                     // "args"
  Bool,                     // "bool"
  BoolInt,                  // "bool | int"
  Expr,                     // "expr"
  BoolIntFloat,             // "bool | int | float"
  BoolsInts,                // "bool(s) | int(s)"
  BoolsIntsFloats,          // "bool(s) | int(s) | float(s)"
  BoolsIntsFloatsTemporals, // "bool(s) | int(s) | float(s) | temporal(s)"
  IntsFloatsTemporals,      // "ints | floats | temporals"
  Dict,                     // "dict"
  DictSeries,               // "dict | series"
  DataFrame,                // "dataframe"
  LazyFrame,                // "lazyframe"
  DataFrameSeries,          // "dataframe | series"
  DataFrameMatrix,          // "dataframe | matrix"
  DataFrameList,            // "dataframe | list"
  Series,                   // "series"
  Str,                      // "str"
  StrsSyms,                 // "str(s) | sym(s)"
  StrStrs,                  // "str | str(s)"
  StrSym,                   // "str | sym"
  Sym,                      // "sym"
  Syms,                     // "sym(s)"
  SymSeries,                // "syms"
  Timestamp,                // "timestamp"
  DatetimeTimestamp,        // "datetime(s) | timestamp(s)"
  Duration,                 // "duration"
};

inline constexpr int kArgTypeCount = 27;

const char* arg_type_name(ArgType type);

// Whether the class admits the value.
bool arg_type_matches(ArgType type, const OmbraObj& value);

// The empty text when the class admits the value, else the message for
// the argument at zero-based position index.
std::string check_arg_type(const OmbraObj& value, size_t index, ArgType type);

// Checks arguments against classes pairwise, up to the shorter list; all
// mismatch messages, joined by one space, in one Err.
Status check_arg_types(Args args, std::span<const ArgType> types);
Status check_arg_types(Args args, std::initializer_list<ArgType> types);

// The text of a String or Symbol argument; empty for any other kind, which
// callers rule out by checking the argument's class first.
std::string arg_text(const OmbraObj& value);

}  // namespace brumo
