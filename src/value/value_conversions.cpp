// Conversions between kinds of value: atoms into one-element series, series
// into lists of atoms, symbols into texts, values into literal expressions.
#include <arrow/api.h>

#include <string>
#include <vector>

#include "frame/arrow_status.h"
#include "frame/dtype_display.h"
#include "frame/expr.h"
#include "frame/symbols.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// The typed scalar that holds an atom (a null scalar for Null).
Result<std::shared_ptr<arrow::Scalar>> atom_scalar(const OmbraObj& v) {
  // Each temporal kind gets an explicit Arrow type, because its stored number alone does not carry
  // the unit. Kinds that are neither atoms nor Null end in the error.
  switch (v.kind()) {
    case Kind::Boolean: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::Boolean>()));
    case Kind::U8: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::U8>()));
    case Kind::I16: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::I16>()));
    case Kind::I32: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::I32>()));
    case Kind::I64: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::I64>()));
    case Kind::F32: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::F32>()));
    case Kind::F64: return std::shared_ptr<arrow::Scalar>(arrow::MakeScalar(v.get<Kind::F64>()));
    case Kind::Date: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::Date32Scalar>(v.get<Kind::Date>()));
    case Kind::Time:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::Time64Scalar>(v.get<Kind::Time>(), arrow::time64(arrow::TimeUnit::NANO)));
    case Kind::Datetime:
      // Milliseconds here and nanoseconds for Timestamp, both without a zone, matching the units
      // that type_code gives separate codes.
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::TimestampScalar>(v.get<Kind::Datetime>(), arrow::TimeUnit::MILLI));
    case Kind::Timestamp:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::TimestampScalar>(v.get<Kind::Timestamp>(), arrow::TimeUnit::NANO));
    case Kind::Duration:
      return std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::DurationScalar>(v.get<Kind::Duration>(), arrow::TimeUnit::NANO));
    case Kind::String: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::StringScalar>(v.get<Kind::String>()));
    // A symbol becomes plain text here. atom_to_series handles symbols before it calls this
    // function, so this case serves literal expressions.
    case Kind::Symbol: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::StringScalar>(v.get<Kind::Symbol>()));
    case Kind::Null: return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::NullScalar>());
    default: return BrumoErr::MismatchedTypeErr("series", type_name(v));
  }
}

// Tells whether to_items may split a series of this type into values. The answer depends on the
// type alone, so an empty or all-null series of a refused type is refused as well.
bool has_item_form(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::UINT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::DATE32:
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
      return true;
    case arrow::Type::TIMESTAMP: {
      auto unit = static_cast<const arrow::TimestampType&>(type).unit();
      // Second and microsecond timestamps are refused: the Datetime and Timestamp kinds hold
      // milliseconds and nanoseconds.
      return unit == arrow::TimeUnit::MILLI || unit == arrow::TimeUnit::NANO;
    }
    case arrow::Type::DURATION: return static_cast<const arrow::DurationType&>(type).unit() == arrow::TimeUnit::NANO;
    case arrow::Type::TIME64: return static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::NANO;
    case arrow::Type::DICTIONARY: return frame::is_symbol_type(type);
    default: return false;
  }
}

// Views into a text array's buffers; a null is the empty text.
template <typename ArrayT>
void append_texts(const arrow::Array& chunk, std::vector<std::string_view>& out) {
  // The cast is unchecked, so the caller must pick ArrayT from the chunk's own type id.
  const auto& strings = static_cast<const ArrayT&>(chunk);
  for (int64_t i = 0; i < strings.length(); ++i)
    out.push_back(strings.IsNull(i) ? std::string_view() : strings.GetView(i));
}

}  // namespace

// Gives an unnamed series of length one. Null is accepted too and becomes one null element of
// Arrow's null type.
Result<frame::Series> OmbraObj::atom_to_series() const {
  // Symbols take their own path so that the result is a symbol column; through atom_scalar it
  // would be a plain string column.
  if (is(Kind::Symbol)) {
    BRUMO_ASSIGN_OR_RETURN(auto array, frame::make_symbol_array(std::vector<std::string>{get<Kind::Symbol>()}));
    return frame::Series(std::string(), std::move(array));
  }
  if (!is_atom() && !is_null()) return BrumoErr::MismatchedTypeErr("series", type_name(*this));
  BRUMO_ASSIGN_OR_RETURN(auto scalar, atom_scalar(*this));
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*scalar, 1));
  return frame::Series(std::string(), std::move(array));
}

// A series comes back under its own name and type. Whatever is neither a series, an atom nor Null
// gets the mismatch error of atom_to_series.
Result<frame::Series> OmbraObj::to_series() const {
  if (auto* s = get_if<Kind::Series>()) return *s;
  return atom_to_series();
}

// A single value becomes a list of one, and Null a list holding one Null, not an empty list. A
// dictionary or a data frame is refused.
Result<MixedList> OmbraObj::to_items() const {
  if (is_atom() || is(Kind::Expr) || is_null() || is(Kind::Fn)) return MixedList{*this};
  if (auto* list = get_if<Kind::MixedList>()) return *list;
  if (auto* s = get_if<Kind::Series>()) {
    // Checked once before the loop, so an unsupported type fails even when there are no rows to
    // convert.
    if (!has_item_form(*s->type()))
      return BrumoErr::EvalErr("Not support series type '" + dtype_display(*s->type()) + "' as value list");
    MixedList items;
    items.reserve(static_cast<size_t>(s->length()));
    for (const auto& chunk : s->data()->chunks()) {
      // The index restarts in each chunk, as from_any_value is given the chunk and not the whole
      // column. The first element that fails ends the conversion, and the items built so far are
      // dropped.
      for (int64_t i = 0; i < chunk->length(); ++i) {
        BRUMO_ASSIGN_OR_RETURN(auto item, from_any_value(*chunk, i));
        items.push_back(std::move(item));
      }
    }
    return items;
  }
  return BrumoErr::MismatchedTypeErr("mixed list", type_name(*this));
}

// The views borrow their text from this value, so it must outlive the result and stay unchanged.
// An empty list or series gives an empty result, not an error.
Result<std::vector<std::string_view>> OmbraObj::to_str_list() const {
  auto refuse = [](const OmbraObj& v) { return BrumoErr::MismatchedTypeErr("sym | syms", type_name(v)); };
  if (auto* t = get_if<Kind::String>()) return std::vector<std::string_view>{*t};
  if (auto* t = get_if<Kind::Symbol>()) return std::vector<std::string_view>{*t};
  if (auto* list = get_if<Kind::MixedList>()) {
    std::vector<std::string_view> out;
    for (const auto& item : *list) {
      if (auto* t = item.get_if<Kind::String>()) out.push_back(*t);
      else if (auto* t2 = item.get_if<Kind::Symbol>()) out.push_back(*t2);
      else return refuse(item);
    }
    return out;
  }
  if (auto* s = get_if<Kind::Series>()) {
    // Views into the series' own buffers, which live as long as this value.
    const auto& type = *s->type();
    bool text = type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING ||
                type.id() == arrow::Type::STRING_VIEW || frame::is_symbol_type(type);
    if (!text) return refuse(*this);
    std::vector<std::string_view> out;
    out.reserve(static_cast<size_t>(s->length()));
    for (const auto& chunk : s->data()->chunks()) {
      switch (chunk->type_id()) {
        // Here continue moves on to the next chunk, while the break below leaves only the switch
        // and goes on to the dictionary code.
        case arrow::Type::STRING: append_texts<arrow::StringArray>(*chunk, out); continue;
        case arrow::Type::LARGE_STRING: append_texts<arrow::LargeStringArray>(*chunk, out); continue;
        case arrow::Type::STRING_VIEW: append_texts<arrow::StringViewArray>(*chunk, out); continue;
        default: break;
      }
      // The type test above lets only text and symbol columns through, so a chunk that gets this
      // far is a dictionary.
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
      // With categories stored as anything but STRING, each row of the chunk yields the empty
      // text.
      const auto* categories = dict.dictionary()->type_id() == arrow::Type::STRING
                                   ? static_cast<const arrow::StringArray*>(dict.dictionary().get())
                                   : nullptr;
      for (int64_t i = 0; i < dict.length(); ++i) {
        // A null row gets -1, which the range test then rejects. With categories "a" and "b", the
        // codes 1, null, 0 give "b", "", "a". Each row adds one text, so positions still match the
        // series.
        int64_t code = dict.IsNull(i) ? -1 : dict.GetValueIndex(i);
        bool known = categories && code >= 0 && code < categories->length() && !categories->IsNull(code);
        out.push_back(known ? categories->GetView(code) : std::string_view());
      }
    }
    return out;
  }
  return refuse(*this);
}

// An expression passes through and a series becomes one literal as a whole. Null is taken before
// the atoms and gets its own literal. Lists, dictionaries and frames are refused.
Result<frame::Expr> OmbraObj::to_lit_expr() const {
  if (auto* e = get_if<Kind::Expr>()) return *e;
  if (auto* s = get_if<Kind::Series>()) return frame::lit(*s);
  if (is_null()) return frame::null_lit();
  if (is_atom()) {
    BRUMO_ASSIGN_OR_RETURN(auto scalar, atom_scalar(*this));
    return frame::lit(std::move(scalar));
  }
  return BrumoErr::UnsupportedQueryValueTypeErr(type_name(*this));
}

// Only a mixed list spreads into several expressions: a list of two atoms gives two, a series of
// three elements gives one. A list inside the list is refused, since to_lit_expr takes none, and
// the first failing item ends the whole conversion.
Result<std::vector<frame::Expr>> OmbraObj::to_exprs() const {
  std::vector<frame::Expr> out;
  if (auto* list = get_if<Kind::MixedList>()) {
    for (const auto& item : *list) {
      BRUMO_ASSIGN_OR_RETURN(auto e, item.to_lit_expr());
      out.push_back(std::move(e));
    }
    return out;
  }
  BRUMO_ASSIGN_OR_RETURN(auto e, to_lit_expr());
  out.push_back(std::move(e));
  return out;
}

}  // namespace brumo
