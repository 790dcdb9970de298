// JSON files: a document holding an array of row objects is read through
// Arrow's line-delimited reader, one row object per line; rows are written
// one object per line.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/json/api.h>
#include <arrow/util/utf8.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/value_depth.h"
#include "frame/column/arrow_status.h"
#include "frame/column/outbound_columns.h"
#include "frame/column/view_columns.h"
#include "frame/symbols/symbols.h"
#include "query/columnar_files.h"

namespace brumo::query {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a scan of JSON text stands with respect to strings: inside(c) is
// true for the bytes of a string (its closing quote included), so that the
// scanner looks only at structure outside them.
class JsonTextState {
 public:
  // To be called for an opening quote, after inside() returned false for that byte; the closing
  // quote is handled by inside() itself.
  void open() { in_string_ = true; }
  bool inside(char c) {
    if (!in_string_) return false;
    // An escape covers one byte: in `\\"` the second backslash uses it up and the quote closes the
    // string, while in `\"` the quote is passed over.
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      in_string_ = false;
    return true;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// The number counts from zero, as the callers pass the count of rows before this one.
BrumoErr row_is_not_an_object(size_t row) {
  return BrumoErr::Err("malformed JSON document: row " + std::to_string(row) + " is not an object");
}

// Every row must be an object: Arrow's reader fails on other rows, and a
// row that is null or a bare value can even crash it.
Status check_rows_are_objects(std::string_view text, size_t from) {
  size_t depth = 0;
  size_t rows = 0;
  JsonTextState text_state;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (text_state.inside(c)) continue;
    // Only whitespace may stand between rows, so a comma, a bare value or a stray closing bracket
    // at depth 0 is reported as a row that is no object.
    if (depth == 0 && !is_space(c)) {
      if (c != '{') return row_is_not_an_object(rows);
      ++rows;
    }
    if (c == '"') {
      text_state.open();
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxValueDepth) return nested_too_deeply();
    } else if (c == ']' || c == '}') {
      if (depth == 0) return BrumoErr::Err("malformed JSON document: unbalanced '" + std::string(1, c) + "'");
      --depth;
    }
  }
  // Only nesting and the start of each row are checked; parsing the rows is left to the reader.
  return Status();
}

// The items of a top-level array, one per line; nothing when the text is
// no array (it is then read as rows one after another). Brackets inside
// strings do not count; an unbalanced document is an error.
Result<std::optional<std::string>> array_items_as_lines(std::string_view text) {
  size_t i = 0;
  // Without this a UTF-8 byte order mark would count as the first byte of a row.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size() || text[i] != '[') {
    BRUMO_TRY(check_rows_are_objects(text, i));
    return std::optional<std::string>();
  }
  std::string lines;
  // Enough for any result: each item's line feed takes the place of the comma or bracket that
  // ended it, so the lines cannot outgrow the text.
  lines.reserve(text.size());
  // Counts the outer array as level 1, so a row may nest one level less here than in
  // check_rows_are_objects.
  size_t depth = 0;
  size_t rows = 0;
  JsonTextState text_state;
  // Start of the item being scanned, npos between items. In `[{"a":1}, {"a":2}]` the first brace
  // sets it to 1, the comma at 8 copies bytes 1 to 7 and resets it, and the closing bracket copies
  // the second item.
  size_t item_start = std::string_view::npos;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (text_state.inside(c)) continue;
    if (depth == 1 && item_start == std::string_view::npos && !is_space(c) && c != ',' && c != ']') {
      if (c != '{') return row_is_not_an_object(rows);
      ++rows;
    }
    if (c == '"') {
      text_state.open();
    } else if (c == '[' || c == '{') {
      if (depth == 1 && item_start == std::string_view::npos) item_start = i;
      // The reader's builders recurse once per level of nesting.
      if (++depth > kMaxValueDepth) return nested_too_deeply();
      // Without this the outer '[' would reach the depth 1 code below and be taken for the start
      // of an item.
      continue;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return BrumoErr::Err("malformed JSON document: unbalanced '" + std::string(1, c) + "'");
      --depth;
      if (depth == 0) {
        // No comma follows the last item, so the closing bracket emits it; `[]` has no item and
        // gives an empty string.
        if (item_start != std::string_view::npos) lines.append(text.substr(item_start, i - item_start)).push_back('\n');
        for (++i; i < text.size(); ++i)
          if (!is_space(text[i])) return BrumoErr::Err("malformed JSON document: text after the array");
        return std::optional<std::string>(std::move(lines));
      }
      continue;
    }
    if (depth == 1) {
      if (c == ',') {
        // Two commas in a row, or one right after the opening bracket, leave no item to copy.
        if (item_start == std::string_view::npos) return BrumoErr::Err("malformed JSON document: empty array item");
        lines.append(text.substr(item_start, i - item_start)).push_back('\n');
        item_start = std::string_view::npos;
      } else if (!is_space(c) && item_start == std::string_view::npos) {
        item_start = i;
      }
    }
  }
  // The text ended inside the array or inside one of its strings.
  return BrumoErr::Err("malformed JSON document: unexpected end");
}

Result<frame::DataFrame> parse_json_rows(std::shared_ptr<arrow::Buffer> rows, const TypeOverrides& dtypes) {
  auto read = arrow::json::ReadOptions::Defaults();
  // 4 MiB. Arrow's reader refuses an object that straddles two block boundaries, so this size
  // limits how long a row can be.
  read.block_size = 1 << 22;
  auto parse = arrow::json::ParseOptions::Defaults();
  // Items are copied with their inner line feeds, so an indented object still spans several lines;
  // without this option the reader would split blocks in the middle of such a row.
  parse.newlines_in_values = true;
  // Arrow's JSON reader turns no text into dates, times or durations: those
  // columns are read as text and cast afterwards.
  std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>> cast_after;
  if (!dtypes.empty()) {
    arrow::FieldVector fields;
    for (const auto& [name, type] : dtypes) {
      const auto id = type->id();
      const bool via_text = id == arrow::Type::DATE32 || id == arrow::Type::TIME64 || id == arrow::Type::DURATION ||
                            id == arrow::Type::DICTIONARY;
      if (via_text) cast_after.emplace_back(name, type);
      fields.push_back(arrow::field(name, via_text ? arrow::utf8() : type));
    }
    parse.explicit_schema = arrow::schema(fields);
    // Columns without an override are read too, with inferred types, whereas read_csv reads only
    // the named columns once there are overrides.
    parse.unexpected_field_behavior = arrow::json::UnexpectedFieldBehavior::InferType;
  }
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(rows));
  FRAME_ASSIGN_OR_RETURN(auto reader, arrow::json::TableReader::Make(arrow::default_memory_pool(), input, read, parse));
  FRAME_ASSIGN_OR_RETURN(auto read_table, reader->Read());
  // Keys are not checked for UTF-8 by the reader, and arrays can nest
  // without bound: names are cleaned and deep types refused here.
  BRUMO_ASSIGN_OR_RETURN(auto table, frame::with_valid_names(read_table));
  FRAME_ASSIGN_OR_RETURN(table, table->CombineChunks());
  std::vector<frame::Series> columns;
  for (int i = 0; i < table->num_columns(); ++i) {
    const std::string& name = table->schema()->field(i)->name();
    std::shared_ptr<arrow::ChunkedArray> column = table->column(i);
    for (const auto& [cast_name, type] : cast_after) {
      if (cast_name != name) continue;
      // Dictionary columns are encoded from their distinct texts, the others parsed by the cast,
      // where a text that does not convert fails the whole read. Chunked input gives chunked
      // output, which the chunked_array() call below relies on.
      FRAME_ASSIGN_OR_RETURN(auto cast, type->id() == arrow::Type::DICTIONARY
                                            ? arrow::compute::DictionaryEncode(arrow::Datum(column))
                                            : arrow::compute::Cast(arrow::Datum(column), type));
      column = cast.chunked_array();
    }
    BRUMO_ASSIGN_OR_RETURN(auto unified, frame::unify_symbols(column));
    columns.emplace_back(name, unified);
  }
  // Rows such as {} yield no column, so there is nothing to build a frame from but the table
  // itself.
  if (columns.empty()) return frame::DataFrame(table);
  return frame::DataFrame::from_columns(columns);
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Unsigned on purpose: as a signed char, the bytes of non-ASCII characters would be negative,
  // pass the `c < 0x20` test and be escaped one by one instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <typename T>
void append_number(std::string& out, T value) {
  if constexpr (std::is_floating_point_v<T>) {
    // JSON has no number for NaN or the infinities.
    if (!std::isfinite(value)) {
      out += "null";
      return;
    }
  }
  char buf[64];
  // Gives the shortest digits that read back as the same value, independent of the locale: 0.1
  // stays 0.1. An int8 also comes out as a number, 65 and not "A".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec == std::errc()) out.append(buf, end);
  else out += "null";
}

// Appends element i of the array as JSON. Temporal and other columns
// without a JSON form are first cast to text (see text_form).
Status append_json_value(std::string& out, const arrow::Array& array, int64_t i);

// The children returned by field() already take the array's own slice offset into account, so the
// same i fits each of them. Null fields are written too, which gives every row the same keys.
Status append_struct(std::string& out, const arrow::StructArray& array, int64_t i) {
  out.push_back('{');
  const auto& type = *array.struct_type();
  for (int f = 0; f < type.num_fields(); ++f) {
    if (f > 0) out.push_back(',');
    append_json_string(out, type.field(f)->name());
    out.push_back(':');
    BRUMO_TRY(append_json_value(out, *array.field(f), i));
  }
  out.push_back('}');
  return Status();
}

template <typename ListArray>
Status append_list(std::string& out, const ListArray& array, int64_t i) {
  out.push_back('[');
  const auto values = array.values();
  // These offsets point into the whole child array: with offsets 0, 2, 5, list 1 starts at 2, has
  // length 3 and covers values 2 to 4. An empty list gives [].
  const int64_t start = array.value_offset(i);
  const int64_t end = start + array.value_length(i);
  for (int64_t j = start; j < end; ++j) {
    if (j > start) out.push_back(',');
    BRUMO_TRY(append_json_value(out, *values, j));
  }
  out.push_back(']');
  return Status();
}

// Nulls are settled before the switch, so its cases read present values only. Nested types come
// back here once per child value.
Status append_json_value(std::string& out, const arrow::Array& array, int64_t i) {
  if (array.IsNull(i)) {
    out += "null";
    return Status();
  }
  using arrow::Type;
  switch (array.type_id()) {
    case Type::NA: out += "null"; return Status();
    case Type::BOOL: out += static_cast<const arrow::BooleanArray&>(array).Value(i) ? "true" : "false"; return Status();
    case Type::INT8: append_number(out, static_cast<const arrow::Int8Array&>(array).Value(i)); return Status();
    case Type::INT16: append_number(out, static_cast<const arrow::Int16Array&>(array).Value(i)); return Status();
    case Type::INT32: append_number(out, static_cast<const arrow::Int32Array&>(array).Value(i)); return Status();
    case Type::INT64: append_number(out, static_cast<const arrow::Int64Array&>(array).Value(i)); return Status();
    case Type::UINT8: append_number(out, static_cast<const arrow::UInt8Array&>(array).Value(i)); return Status();
    case Type::UINT16: append_number(out, static_cast<const arrow::UInt16Array&>(array).Value(i)); return Status();
    case Type::UINT32: append_number(out, static_cast<const arrow::UInt32Array&>(array).Value(i)); return Status();
    case Type::UINT64: append_number(out, static_cast<const arrow::UInt64Array&>(array).Value(i)); return Status();
    case Type::FLOAT: append_number(out, static_cast<const arrow::FloatArray&>(array).Value(i)); return Status();
    case Type::DOUBLE: append_number(out, static_cast<const arrow::DoubleArray&>(array).Value(i)); return Status();
    case Type::STRING: append_json_string(out, static_cast<const arrow::StringArray&>(array).GetView(i)); return Status();
    case Type::LARGE_STRING:
      append_json_string(out, static_cast<const arrow::LargeStringArray&>(array).GetView(i));
      return Status();
    case Type::STRING_VIEW:
      append_json_string(out, static_cast<const arrow::StringViewArray&>(array).GetView(i));
      return Status();
    case Type::DICTIONARY: {
      // The row holds an index into the dictionary; the recursion writes the text found there, or
      // null if that entry is itself null.
      const auto& dict = static_cast<const arrow::DictionaryArray&>(array);
      return append_json_value(out, *dict.dictionary(), dict.GetValueIndex(i));
    }
    case Type::STRUCT: return append_struct(out, static_cast<const arrow::StructArray&>(array), i);
    case Type::LIST: return append_list(out, static_cast<const arrow::ListArray&>(array), i);
    case Type::LARGE_LIST: return append_list(out, static_cast<const arrow::LargeListArray&>(array), i);
    default: break;
  }
  // Dates, times, datetimes, durations, decimals: their text form.
  FRAME_ASSIGN_OR_RETURN(auto scalar, array.GetScalar(i));
  FRAME_ASSIGN_OR_RETURN(auto text, scalar->CastTo(arrow::utf8()));
  const auto& s = static_cast<const arrow::StringScalar&>(*text);
  // Decimals go out unquoted, as JSON numbers that keep their digits (12.50 stays 12.50); the
  // other types become strings.
  if (arrow::is_decimal(array.type_id()))
    out += s.view();
  else
    append_json_string(out, s.view());
  return Status();
}

}  // namespace

Result<frame::DataFrame> read_json(const std::string& path, const TypeOverrides& dtypes) {
  // Opened by hand so that a failure is reported with the system's text for errno; O_CLOEXEC keeps
  // the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return BrumoErr::Err(os_error_text(errno));
  auto opened = arrow::io::ReadableFile::Open(fd);
  // The Arrow file owns the descriptor only after a successful Open, so this path closes it
  // itself.
  if (!opened.ok()) {
    ::close(fd);
    return BrumoErr::Err(opened.status().message());
  }
  auto file = *opened;
  auto size = file->GetSize();
  if (!size.ok()) return BrumoErr::Err(size.status().message());
  auto bytes = file->Read(*size);
  (void)file->Close();
  if (!bytes.ok()) return BrumoErr::Err(bytes.status().message());
  const std::string_view text(reinterpret_cast<const char*>((*bytes)->data()), static_cast<size_t>((*bytes)->size()));
  // JSON is UTF-8 text; the parser does not check, and bad bytes in keys or
  // texts would reach every consumer of the table.
  arrow::util::InitializeUTF8();
  if (!arrow::util::ValidateUTF8(text)) return BrumoErr::Err("malformed JSON document: not valid UTF-8 text");
  auto lines = array_items_as_lines(text);
  if (!lines.ok()) return lines.error();
  std::shared_ptr<arrow::Buffer> rows = *bytes;
  if (lines->has_value()) {
    // An array without items gives a frame without columns, even with overrides, and the reader is
    // not run on an empty buffer.
    if ((*lines)->empty()) return frame::DataFrame();
    rows = arrow::Buffer::FromString(std::move(**lines));
  }
  // The buffer is shared, not moved away, because the overrides case below parses it a second
  // time.
  auto df = parse_json_rows(rows, dtypes);
  if (!df.ok()) return BrumoErr::Err(df.error().message());
  if (dtypes.empty()) return df;
  // Overridden columns come first out of the reader; the file's own order
  // is that of a read without overrides.
  auto inferred = parse_json_rows(rows, {});
  // The second read serves only for its column order; the data and types come from `df`. With
  // columns a, b and an override for b, `df` has b, a and the result a, b. When the two reads do
  // not line up, for instance because an override names a column the file lacks, `df` is returned
  // in the reader's order.
  if (!inferred.ok() || inferred->width() != df->width()) return df;
  std::vector<frame::Series> columns;
  for (const auto& name : inferred->column_names()) {
    auto column = df->column(name);
    if (!column) return df;
    columns.push_back(*column);
  }
  return frame::DataFrame::from_columns(columns);
}

// Takes the frame as it is, without file_ready, since append_json_value reads symbol and view
// columns itself. Every failure returns before commit(), the one step that completes the file.
Status write_json(const std::string& path, const frame::DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path, "failed to create file '" + path + "': "));
  const auto& table = *df.table();
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (int c = 0; c < table.num_columns(); ++c) {
    const auto& column = *table.column(c);
    // One array per column lets the row number index it directly. Concatenate needs at least one
    // chunk, so a column without chunks gets an empty array instead.
    auto combined = column.num_chunks() == 0 ? arrow::MakeEmptyArray(column.type())
                                             : arrow::Concatenate(column.chunks());
    if (!combined.ok()) return BrumoErr::Err(combined.status().message());
    columns.push_back(*combined);
  }
  constexpr size_t kFlushBytes = 1 << 16;
  std::string text;
  for (int64_t row = 0; row < table.num_rows(); ++row) {
    text.push_back('{');
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text.push_back(',');
      append_json_string(text, table.field(static_cast<int>(c))->name());
      text.push_back(':');
      BRUMO_TRY(append_json_value(text, *columns[c], row));
    }
    text += "}\n";
    // Checked after whole rows, so the buffer can exceed 64 KiB by up to one row; the write after
    // the loop sends what is left.
    if (text.size() >= kFlushBytes) {
      BRUMO_TRY(file.write(text));
      text.clear();
    }
  }
  BRUMO_TRY(file.write(text));
  return file.commit();
}

}  // namespace brumo::query
