/*
 * Cuts texts into pieces at a separator and joins pieces back together, for single texts and for
 * whole columns. The column functions first bring their input to plain utf8 arrays, then walk the
 * rows once and append to an Arrow builder. Texts lets a one-row column answer for every row, so
 * the row loops need no separate case for it. Pieces and row texts are views into the arrays or
 * the caller's text, so those must outlive them.
 */
#include "frame/text/split.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace {

// Takes the length from the lead byte: 0xC3 shifted right by 5 is 6, so two bytes. A stray
// continuation byte counts as one, and the result is cut to what remains, so a truncated last
// character stays within the text. `at` must be below the size; the result is then at least 1 and
// the caller's loop moves on.
size_t char_length_at(std::string_view s, size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  return std::min(len, s.size() - at);
}

// One text per row: the column as one utf8 array, or its single row.
struct Texts {
  std::shared_ptr<arrow::StringArray> array;
  bool spread = false;  // one row for every row
  std::optional<std::string_view> at(int64_t i) const {
    int64_t row = spread ? 0 : i;
    if (array->IsNull(row)) return std::nullopt;
    return array->GetView(row);
  }
};

// Accepts exactly `length` rows or a single row; other lengths are an error.
Result<Texts> texts_of(const Series& s, int64_t length) {
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(s));
  if (utf8.length() != length && utf8.length() != 1) return BrumoErr::Err(lengths_error(length, utf8.length()));
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(utf8));
  return Texts{std::static_pointer_cast<arrow::StringArray>(array), utf8.length() == 1 && length != 1};
}

}  // namespace

std::vector<std::string_view> split_pieces(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  // The search loop below would never advance on an empty separator, since it is found at `start`
  // again and again. An empty text gives two empty pieces here.
  if (sep.empty()) {
    pieces.emplace_back();
    for (size_t i = 0; i < text.size();) {
      size_t len = char_length_at(text, i);
      pieces.push_back(text.substr(i, len));
      i += len;
    }
    pieces.emplace_back();
    return pieces;
  }
  size_t start = 0;
  for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    pieces.push_back(text.substr(start, at - start));
    // Resuming after the whole separator keeps matches from overlapping: "aaa" cut at "aa" gives
    // "" and "a".
    start = at + sep.size();
  }
  // The rest after the last separator is added even when empty, so "a," cut at "," gives "a" and
  // "".
  pieces.push_back(text.substr(start));
  return pieces;
}

bool is_list_column(const Series& series) {
  auto id = series.type()->id();
  return id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::LIST_VIEW ||
         id == arrow::Type::LARGE_LIST_VIEW;
}

Result<Series> series_split(const Series& texts_in, const Series& seps_in) {
  // A one-row text column takes its row count from the separators: one text with three separators
  // gives three lists, and with none gives no rows.
  const int64_t length = texts_in.length() == 1 ? seps_in.length() : texts_in.length();
  BRUMO_ASSIGN_OR_RETURN(auto texts, texts_of(texts_in, length));
  BRUMO_ASSIGN_OR_RETURN(auto seps, texts_of(seps_in, length));
  auto items = std::make_shared<arrow::StringBuilder>();
  arrow::ListBuilder lists(arrow::default_memory_pool(), items);
  FRAME_RETURN_NOT_OK(lists.Reserve(length));
  for (int64_t i = 0; i < length; ++i) {
    auto text = texts.at(i);
    auto sep = seps.at(i);
    if (!text || !sep) {
      FRAME_RETURN_NOT_OK(lists.AppendNull());
      continue;
    }
    // Opens the row's list; the pieces then appended to the shared `items` builder belong to it
    // until the next row is opened.
    FRAME_RETURN_NOT_OK(lists.Append());
    for (auto piece : split_pieces(*text, *sep)) FRAME_RETURN_NOT_OK(items->Append(piece));
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(lists.Finish(&out));
  return Series(texts_in.name(), out);
}

Result<Series> series_list_join(const Series& lists_in, const Series& seps_in) {
  if (!is_list_column(lists_in))
    return BrumoErr::Err("invalid series dtype: expected a list of texts, got " + lists_in.type()->ToString());
  const auto& item_type = lists_in.type()->field(0)->type();
  auto item_id = item_type->id();
  // An item type of NA, as in lists holding only nulls, is let through; its items are skipped when
  // joining.
  if (item_id != arrow::Type::STRING && item_id != arrow::Type::LARGE_STRING && item_id != arrow::Type::STRING_VIEW &&
      item_id != arrow::Type::NA)
    return BrumoErr::Err("invalid series dtype: expected a list of texts, got " + lists_in.type()->ToString());
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto combined, one_array(lists_in));
  // The cast brings each accepted list layout and text type to one form, which the two static
  // casts below rely on.
  FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(*combined, arrow::list(arrow::utf8())));
  const auto& lists = static_cast<const arrow::ListArray&>(*cast);
  const auto& values = static_cast<const arrow::StringArray&>(*lists.values());
  const int64_t length = lists.length() == 1 ? seps_in.length() : lists.length();
  if (lists.length() != length && lists.length() != 1) return BrumoErr::Err(lengths_error(lists.length(), length));
  BRUMO_ASSIGN_OR_RETURN(auto seps, texts_of(seps_in, length));
  arrow::StringBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(length));
  std::string row;
  for (int64_t i = 0; i < length; ++i) {
    const int64_t r = lists.length() == 1 ? 0 : i;
    auto sep = seps.at(i);
    if (lists.IsNull(r) || !sep) {
      FRAME_RETURN_NOT_OK(out.AppendNull());
      continue;
    }
    row.clear();
    // A flag rather than a test for an empty `row`, because a leading empty item still needs its
    // separator: "", null, "b" joined with "-" gives "-b".
    bool first = true;
    // The offsets index straight into the child array `values`, which holds the items of all rows.
    for (int64_t k = lists.value_offset(r); k < lists.value_offset(r + 1); ++k) {
      if (values.IsNull(k)) continue;
      if (!first) row += *sep;
      row += values.GetView(k);
      first = false;
    }
    FRAME_RETURN_NOT_OK(out.Append(row));
  }
  std::shared_ptr<arrow::Array> joined;
  FRAME_RETURN_NOT_OK(out.Finish(&joined));
  return Series(lists_in.name(), joined);
}

Result<std::string> join_column(const Series& texts_in, std::string_view sep) {
  BRUMO_ASSIGN_OR_RETURN(auto texts, as_utf8(texts_in));
  std::string out;
  // Kept outside the chunk loop so that the separator also goes between values of neighbouring
  // chunks. With no non-null value the result is the empty text.
  bool first = true;
  for (const auto& chunk : texts.data()->chunks()) {
    const auto& a = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      if (a.IsNull(i)) continue;
      if (!first) out += sep;
      out += a.GetView(i);
      first = false;
    }
  }
  return out;
}

}  // namespace brumo::frame
