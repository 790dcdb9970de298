#include "frame/text/case.h"

#include <arrow/api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

#include "frame/column/chunk_maps.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {

std::string convert_case(std::string_view text, TextCase to) {
  // Pure ASCII needs no tables: the common case stays cheap.
  bool ascii = true;
  for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  std::string out(text);
  // ICU indexes texts with 32-bit lengths; nothing that long has a case to change here.
  if (text.size() > 0x7FFFFFFF) return out;
  if (ascii) {
    for (char& c : out) {
      if (to == TextCase::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (to == TextCase::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: the language-neutral default mappings.
  if (to == TextCase::Upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  out.clear();
  u.toUTF8String(out);
  return out;
}

Result<Series> series_convert_case(const Series& texts, TextCase to) {
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(texts));
  return option_chunk_map<arrow::StringType, arrow::StringType>(
      utf8, arrow::utf8(), [to](std::string_view s) { return std::optional(convert_case(s, to)); });
}

}  // namespace brumo::frame
