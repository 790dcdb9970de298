#include "builtins/operators/concat_in_place.h"

#include <arrow/api.h>

#include <array>
#include <utility>

#include "builtins/built_in_table.h"
#include "builtins/operators/operators.h"
#include "frame/column/series_append_in_place.h"

namespace brumo::ops {
namespace {

BuiltInFn concat_callback() {
  static const BuiltInFn callback = find_built_in_fn("++")->f;
  return callback;
}

// Whether `series ++ 0n` is the series with a missing value of its own
// type appended: the operator's way for series of the atom kinds.
bool takes_missing(const arrow::DataType& type) {
  const int16_t code = series_type_code(type);
  return code >= -14 && code <= 18;
}

}  // namespace

const std::shared_ptr<arrow::DataType>& fixed_atom_type(Kind kind) {
  // Never destroyed: engine threads may still run while the process exits.
  static const auto& none = *new std::shared_ptr<arrow::DataType>();
  static const auto& types = *new std::array<std::shared_ptr<arrow::DataType>, 12>{
      nullptr,          arrow::uint8(),   arrow::int16(),   arrow::int32(),
      arrow::int64(),   arrow::date32(),  arrow::time64(arrow::TimeUnit::NANO),
      arrow::timestamp(arrow::TimeUnit::MILLI), arrow::timestamp(arrow::TimeUnit::NANO),
      arrow::duration(arrow::TimeUnit::NANO),   arrow::float32(), arrow::float64(),
  };
  static_assert(static_cast<int>(Kind::F64) == 11);
  const auto i = static_cast<size_t>(kind);
  return i < std::size(types) ? types[i] : none;
}

bool is_concat_builtin(const Func& fn) {
  return fn.is_built_in_fn && fn.f != nullptr && fn.f == concat_callback() && fn.f_with_side_effect == nullptr &&
         !fn.is_raw && !fn.part_args && fn.arg_num == 2;
}

bool concat_atom_in_place(OmbraObj& left, OmbraObj::Plain atom) {
  frame::Series* series = left.get_if<Kind::Series>();
  if (atom.kind == Kind::Null) return series != nullptr && frame::append_missing_in_place(*series, &takes_missing);
  const arrow::DataType* type = fixed_atom_type(atom.kind).get();
  if (type == nullptr) return false;
  if (series == nullptr) {
    // The first append to an empty list: the atom's one-element series,
    // as the operator makes it.
    const MixedList* items = std::as_const(left).get_if<Kind::MixedList>();
    if (items == nullptr || !items->empty()) return false;
    auto first = OmbraObj::from_plain(atom).atom_to_series();
    if (!first.ok()) return false;
    left = OmbraObj::series(std::move(*first));
    return true;
  }
  // The plain word holds the atom's payload in its first bytes, as wide
  // as the column's values.
  return frame::append_fixed_width_in_place(*series, *type, &atom.word);
}

bool concat_symbol_in_place(OmbraObj& left, const OmbraObj& right) {
  frame::Series* series = left.get_if<Kind::Series>();
  const std::string* text = right.get_if<Kind::Symbol>();
  return series != nullptr && text != nullptr && frame::append_symbol_in_place(*series, *text);
}

Status concat_in_place(OmbraObj& left, const OmbraObj& right) {
  if (concat_symbol_in_place(left, right)) return {};
  // The same cases as the operator, for a filled list on the left: a list
  // on the right gives its items, an empty collection nothing, any other
  // value its items as a list would.
  if (left.is(Kind::MixedList) && !std::as_const(left).get<Kind::MixedList>().empty()) {
    if (right.is(Kind::MixedList)) {
      // Read before the change: right may share left's items.
      const MixedList more = right.get<Kind::MixedList>();
      MixedList& items = left.get<Kind::MixedList>();
      items.insert(items.end(), more.begin(), more.end());
      return {};
    }
    const bool empty_collection = (right.is(Kind::Series) || right.is(Kind::Matrix) || right.is(Kind::Dict) ||
                                   right.is(Kind::DataFrame)) &&
                                  right.len() == 0;
    if (empty_collection) return {};
    if (!right.is(Kind::Expr)) {
      auto more = right.to_items();
      if (more.ok()) {
        MixedList& items = left.get<Kind::MixedList>();
        items.insert(items.end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
        return {};
      }
    }
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj joined, concat(left, right));
  left = std::move(joined);
  return {};
}

}  // namespace brumo::ops
