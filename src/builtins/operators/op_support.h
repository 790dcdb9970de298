// What the operators share: the record from which a binary operator builds
// its errors, the readers of texts and integers, the element-wise routines
// that carry an operator into lists and dictionaries, and the common unit
// of two temporal atoms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"

namespace brumo::ops {

// An operator of two operands, called directly (never by name) by the
// element-wise routines and by the operators built on it.
using BinaryFn = Result<OmbraObj> (*)(const OmbraObj& left, const OmbraObj& right);

// The operator's name as its errors show it, and its two operands.
struct BinaryOpRecord {
  std::string_view name;
  const OmbraObj& left;
  const OmbraObj& right;
};

BrumoErr binary_op_err(const BinaryOpRecord& op);
// The same error; the given one (a failed conversion) is dropped.
BrumoErr binary_op_err_over(const BinaryOpRecord& op, const BrumoErr& dropped);
// The engine's message as a plain Err.
BrumoErr from_df_err(const BrumoErr& engine_error);
// The error of a series operation: a pair of element types the engine
// refuses becomes the operator's own error for the record's operands, any
// other engine error its message.
BrumoErr series_op_err(const BinaryOpRecord& op, const BrumoErr& engine_error);
// An unsupported pair reported by a nested call is named after `op`;
// anything else passes unchanged.
BrumoErr rename_binary_op_err(const BinaryOpRecord& op, BrumoErr nested);

// The text of a String or Symbol, borrowed.
Result<std::string_view> expect_str(const OmbraObj& value);
// An integral atom as a signed 64-bit integer: Boolean and U8
// zero-extended, I16, I32 and Date sign-extended, the others their count.
Result<int64_t> expect_i64(const OmbraObj& value);

// An integer series for integer arithmetic: integer series shared, dates
// as 32-bit and the other temporal series as 64-bit counts.
Result<frame::Series> ensure_integer_series(const frame::Series& series);

// Operand classes by type code.
inline bool is_atom_code(const OmbraObj& v) { return v.is_atom() || v.is(Kind::Fn); }
inline bool is_text_atom(const OmbraObj& v) { return v.is(Kind::String) || v.is(Kind::Symbol); }
inline bool is_temporal_atom(const OmbraObj& v) {
  auto k = v.kind();
  return k >= Kind::Date && k <= Kind::Duration;
}
inline bool is_integral_atom(const OmbraObj& v) { return v.is_int_like(); }       // Boolean .. Duration
inline bool is_number_atom(const OmbraObj& v) { return v.is_numeric(); }          // Boolean .. F64
inline bool is_integer_atom(const OmbraObj& v) { return v.kind() <= Kind::I64; }  // Boolean .. I64
// U8, I16, I32, I64, F32, F64: the atoms that compare with every list item.
bool is_plain_number_atom(const OmbraObj& v);

// Two temporal atoms in one unit, and the kind whose unit that is. Nothing
// for a pair that does not meet (a date with a time, a duration with any
// other kind). Counts are widened so that no product overflows, and the
// time of day of an instant is never negative.
struct TemporalPair {
  Kind kind;
  __int128 left;
  __int128 right;
};
std::optional<TemporalPair> temporal_pair(const OmbraObj& left, const OmbraObj& right);
// Time of day of a count in nanoseconds since the epoch.
int64_t time_of_day(int64_t nanos);

// The element-wise routines: the operator applied to each pair of
// elements; the first error is the result.
Result<OmbraObj> atom_with_list(const OmbraObj& atom, const MixedList& list, BinaryFn f);
Result<OmbraObj> list_with_atom(const MixedList& list, const OmbraObj& atom, BinaryFn f);
Result<OmbraObj> atom_with_dict(const OmbraObj& atom, const Dict& dict, BinaryFn f);
Result<OmbraObj> dict_with_atom(const Dict& dict, const OmbraObj& atom, BinaryFn f);
Result<OmbraObj> list_with_list(const MixedList& left, const MixedList& right, BinaryFn f);
Result<OmbraObj> dict_with_list(const Dict& dict, const MixedList& items, BinaryFn f);
Result<OmbraObj> list_with_dict(const MixedList& items, const Dict& dict, BinaryFn f);

// The atom routines when `left` or `right` is a list or dictionary and
// the other an atom; nothing when neither applies.
std::optional<Result<OmbraObj>> atom_collection_step(const OmbraObj& left, const OmbraObj& right, BinaryFn f);

// The positional pairing of a list or dictionary with a series, by the
// common rules: `left` a list or dictionary, `right` a series. The length
// error puts the list's count first and the series length first against
// a dictionary.
Result<OmbraObj> collection_with_series(const OmbraObj& left, const frame::Series& right, BinaryFn f);
// A series with a list or dictionary on its right, for the operators
// that pair them by position.
Result<OmbraObj> series_with_collection(const frame::Series& left, const OmbraObj& right, BinaryFn f,
                                        bool list_count_first);

// Matrix shape text "(2, 3)".
std::string shape_text(const Matrix& m);

}  // namespace brumo::ops

namespace brumo::ops {

// A dictionary-with-dictionary rule of an operator (matched by key).
using DictMergeFn = Result<OmbraObj> (*)(const Dict& left, const Dict& right, BinaryFn f);

// A value made from one dictionary entry whose key only one side has.
using EntryFn = Result<OmbraObj> (*)(const OmbraObj& value);
// The entry unchanged.
Result<OmbraObj> keep_entry(const OmbraObj& value);

// The merge of two dictionaries shared by the operators: keys of both sides
// combine with `both`, in the left side's order; keys only the left has go
// through `left_only`, then keys only the right has through `right_only`.
Result<OmbraObj> merge_dict_entries(const Dict& left, const Dict& right, BinaryFn both, EntryFn left_only,
                                    EntryFn right_only);

// The collection rules shared by the ordering and arithmetic operators,
// for `right` a list or dictionary: equal lengths (left's first), then
// the positional routines; two dictionaries go to `merge`; anything else
// is unsupported once the lengths agree.
Result<OmbraObj> collection_rules(const BinaryOpRecord& op, BinaryFn f, DictMergeFn merge);

}  // namespace brumo::ops
