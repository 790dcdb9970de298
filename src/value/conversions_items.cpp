// Values into lists of items and lists of texts.
#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>

#include "frame/column/type_dispatch.h"
#include "frame/display/dtype_display.h"
#include "frame/symbols/symbols.h"
#include "value/conversions.h"

namespace brumo {
namespace {

// Breaks values into lists of items and lists of texts. to_items wraps a single value or unpacks a
// series element by element through from_any_value, after has_item_form has accepted the element
// type. to_str_list yields views rather than copies: single texts are viewed in place, lists go
// through str_items, and series go through series_texts, which reads plain text chunks directly
// and symbol chunks through their dictionary. Those views stay valid only while the storage they
// point into lives. opt_str_items makes owned copies instead.
constexpr const char* kTextsExpected = "sym | syms";

// Element types whose elements become atoms one to one; the others have no
// faithful atom (a microsecond datetime, an unsigned 64-bit integer, ...).
bool has_item_form(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::BOOL:
    case Type::UINT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::FLOAT:
    case Type::DOUBLE:
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW:
    case Type::DATE32:
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW: return true;
    case Type::TIMESTAMP: {
      // Only the units that have an atom pass: milliseconds match Datetime and nanoseconds match
      // Timestamp, the same pairing atom_scalar uses in the other direction.
      const auto unit = static_cast<const arrow::TimestampType&>(type).unit();
      return unit == arrow::TimeUnit::MILLI || unit == arrow::TimeUnit::NANO;
    }
    case Type::DURATION: return static_cast<const arrow::DurationType&>(type).unit() == arrow::TimeUnit::NANO;
    case Type::TIME64: return static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::NANO;
    // A dictionary column passes only as a symbol column; other dictionary types are refused.
    case Type::DICTIONARY: return frame::is_symbol_type(type);
    default: return false;
  }
}

Result<MixedList> series_items(const frame::Series& series) {
  // The type is checked before any element is read, so a series of an unsupported type is refused
  // even when it has no rows.
  if (!has_item_form(*series.type())) {
    return BrumoErr::EvalErr("Not support series type '" + frame::dtype_display(*series.type()) + "' as value list");
  }
  MixedList items;
  items.reserve(static_cast<size_t>(series.length()));
  for (const auto& chunk : series.data()->chunks()) {
    // The index restarts at 0 in each chunk, because from_any_value reads from the chunk and not
    // from the whole column. Items still come out in row order.
    for (int64_t i = 0; i < chunk->length(); ++i) {
      BRUMO_ASSIGN_OR_RETURN(auto item, OmbraObj::from_any_value(*chunk, i));
      items.push_back(std::move(item));
    }
  }
  return items;
}

// A null row becomes an empty view, so the caller cannot tell it from an empty text but the output
// keeps one entry per row. ArrayType must be the chunk's real array class, since the cast is
// unchecked; visit_text_array picks it from the type id.
template <typename ArrayType>
void append_texts(const arrow::Array& chunk, std::vector<std::string_view>& out) {
  const auto& texts = static_cast<const ArrayType&>(chunk);
  for (int64_t i = 0; i < texts.length(); ++i) out.push_back(texts.IsNull(i) ? std::string_view() : texts.GetView(i));
}

// The category texts of a symbol chunk, borrowed from its dictionary of
// texts; false if a row needs a text and there is no such dictionary.
template <typename Texts>
bool append_code_texts(const arrow::DictionaryArray& chunk, const Texts* texts, std::vector<std::string_view>& out) {
  const auto& dictionary = *chunk.dictionary();
  for (int64_t i = 0; i < chunk.length(); ++i) {
    if (chunk.IsNull(i)) {
      out.emplace_back();
      continue;
    }
    const int64_t code = chunk.GetValueIndex(i);
    // A code outside the dictionary, or one that points at a null entry, reads as an empty text
    // like a null row. With a dictionary of 3 texts, code 3 takes this branch. The range test has
    // to come first, because IsNull and GetView need a valid index.
    if (code < 0 || code >= dictionary.length() || dictionary.IsNull(code)) {
      out.emplace_back();
      continue;
    }
    // Tested only once a row really needs a text, so a chunk whose rows are all null succeeds
    // whatever its dictionary holds.
    if (texts == nullptr) return false;
    out.push_back(texts->GetView(code));
  }
  return true;
}

bool append_symbol_texts(const arrow::DictionaryArray& chunk, std::vector<std::string_view>& out) {
  const auto& dictionary = *chunk.dictionary();
  // The second callback runs when the dictionary does not hold texts. StringArray there only names
  // a type for the template; the null pointer is never read through.
  return frame::visit_text_array(
      dictionary.type_id(), [&]<typename A>() { return append_code_texts(chunk, &static_cast<const A&>(dictionary), out); },
      [&] { return append_code_texts<arrow::StringArray>(chunk, nullptr, out); });
}

Result<std::vector<std::string_view>> series_texts(const OmbraObj& value, const frame::Series& series) {
  std::vector<std::string_view> texts;
  texts.reserve(static_cast<size_t>(series.length()));
  const auto id = series.type()->id();
  const bool symbols = id == arrow::Type::DICTIONARY && frame::is_symbol_type(*series.type());
  for (const auto& chunk : series.data()->chunks()) {
    // The callbacks are chosen by the column's type id: a text type is read directly, and anything
    // else succeeds only as a symbol column. A series with no chunks skips this test and gives an
    // empty list.
    const bool read = frame::visit_text_array(
        id, [&]<typename A>() {
          append_texts<A>(*chunk, texts);
          return true;
        },
        [&] { return symbols && append_symbol_texts(static_cast<const arrow::DictionaryArray&>(*chunk), texts); });
    if (!read) return BrumoErr::MismatchedTypeErr(kTextsExpected, type_name(value));
  }
  return texts;
}

}  // namespace

Result<MixedList> OmbraObj::to_items() const {
  // Null, an expression and a function count as single items too, so each gives a list of one.
  if (is_atom() || is(Kind::Expr) || is_null() || is(Kind::Fn)) return MixedList{*this};
  if (const auto* items = get_if<Kind::MixedList>()) return *items;
  if (const auto* series = get_if<Kind::Series>()) return series_items(*series);
  return BrumoErr::MismatchedTypeErr("mixed list", type_name(*this));
}

Result<std::vector<std::string_view>> str_items(const MixedList& items) {
  std::vector<std::string_view> texts;
  texts.reserve(items.size());
  for (const auto& item : items) {
    if (const auto* text = item.get_if<Kind::String>()) {
      // The view points at the text inside the item, so the list must outlive the result.
      texts.push_back(*text);
    } else if (const auto* symbol = item.get_if<Kind::Symbol>()) {
      texts.push_back(*symbol);
    } else {
      return BrumoErr::MismatchedTypeErr(kTextsExpected, type_name(item));
    }
  }
  return texts;
}

Result<std::vector<std::optional<std::string>>> opt_str_items(const MixedList& items) {
  std::vector<std::optional<std::string>> texts;
  texts.reserve(items.size());
  for (const auto& item : items) {
    if (item.is_null()) {
      texts.emplace_back();
    } else if (const auto* text = item.get_if<Kind::String>()) {
      texts.emplace_back(*text);
    } else if (const auto* symbol = item.get_if<Kind::Symbol>()) {
      texts.emplace_back(*symbol);
    } else {
      return BrumoErr::MismatchedTypeErr(kTextsExpected, type_name(item));
    }
  }
  return texts;
}

// A null row in a series gives an empty text, while a Null item in a mixed list is refused by
// str_items. The error for a list names the type of the offending item; for a series it names the
// type of the whole value.
Result<std::vector<std::string_view>> OmbraObj::to_str_list() const {
  if (const auto* text = get_if<Kind::String>()) return std::vector<std::string_view>{*text};
  if (const auto* symbol = get_if<Kind::Symbol>()) return std::vector<std::string_view>{*symbol};
  if (const auto* series = get_if<Kind::Series>()) return series_texts(*this, *series);
  if (const auto* items = get_if<Kind::MixedList>()) return str_items(*items);
  return BrumoErr::MismatchedTypeErr(kTextsExpected, type_name(*this));
}

}  // namespace brumo
