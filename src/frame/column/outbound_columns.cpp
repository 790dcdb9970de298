/*
 * Makes columns fit for readers outside: names become valid UTF-8 without NULs, dictionaries are
 * compacted and texts are checked. table_for_export cleans the whole table's names, refuses any
 * that are then alike, and passes each column through column_for_export. The name steps return the
 * very pointer they were given when nothing needed changing, and their callers compare pointers to
 * learn whether a new table is needed. Type depth is checked before the recursive helpers walk a
 * type.
 */
#include "frame/column/outbound_columns.h"

#include <arrow/api.h>
#include <arrow/array/validate.h>

#include <utility>
#include <vector>

#include "base/utf8_text.h"
#include "base/value_depth.h"
#include "frame/column/arrow_status.h"
#include "frame/column/dataframe.h"
#include "frame/symbols/compact_symbols.h"
#include "frame/symbols/exported_texts.h"

namespace brumo::frame {
namespace {

// Readers take names through the C data interface, as C strings: a NUL
// would cut a name short (and could make two names one), so it is replaced
// like a bad byte.
bool name_is_clean(const std::string& name) { return is_valid_utf8(name) && name.find('\0') == std::string::npos; }

std::string cleaned_name(const std::string& name) {
  std::string out = utf8_lossy(name);
  // The replacement is three bytes long, so the search resumes after it: in "a\0b" the NUL at 1 is
  // replaced and the search goes on at 4, the b.
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + 3)) out.replace(at, 1, "\xEF\xBF\xBD");
  return out;
}

// A dictionary's value type is not among its fields, so it is added by hand; otherwise the depth
// check would miss nesting inside a dictionary.
std::vector<std::shared_ptr<arrow::DataType>> inner_types(const arrow::DataType& type) {
  std::vector<std::shared_ptr<arrow::DataType>> out;
  for (const auto& field : type.fields()) out.push_back(field->type());
  if (type.id() == arrow::Type::DICTIONARY) out.push_back(static_cast<const arrow::DictionaryType&>(type).value_type());
  return out;
}

bool names_are_valid(const arrow::DataType& type) {
  for (const auto& field : type.fields())
    if (!name_is_clean(field->name()) || !names_are_valid(*field->type())) return false;
  return true;
}

// The type rebuilt with cleaned names; the depth is already checked, so the
// recursion is bounded.
Result<std::shared_ptr<arrow::DataType>> rebuilt(const std::shared_ptr<arrow::DataType>& type) {
  // Returning the same pointer, not an equal type, is what tells viewed_as and with_valid_names
  // that nothing changed.
  if (names_are_valid(*type)) return type;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (const auto& field : type->fields()) {
    BRUMO_ASSIGN_OR_RETURN(auto inner, rebuilt(field->type()));
    // Changing a copy of the field keeps its nullability and metadata; only the name and the inner
    // type differ.
    fields.push_back(field->WithName(cleaned_name(field->name()))->WithType(std::move(inner)));
  }
  // Only these nested kinds are rebuilt. Another kind with a bad name inside, such as a map,
  // leaves the switch and is refused with an error.
  switch (type->id()) {
    case arrow::Type::STRUCT: return arrow::struct_(fields);
    case arrow::Type::LIST: return arrow::list(fields[0]);
    case arrow::Type::LARGE_LIST: return arrow::large_list(fields[0]);
    case arrow::Type::FIXED_SIZE_LIST:
      return arrow::fixed_size_list(fields[0], static_cast<const arrow::FixedSizeListType&>(*type).list_size());
    default: break;
  }
  return BrumoErr::Err("a field name inside a column of type " + type->ToString() + " is not valid UTF-8");
}

Status check_texts(const arrow::ArrayData& data) {
  switch (data.type->id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: FRAME_RETURN_NOT_OK(arrow::internal::ValidateUTF8(data)); break;
    default: break;
  }
  // Text may sit below the top level, as in a list of strings or a dictionary's values, so
  // children and dictionary are walked too.
  for (const auto& child : data.child_data) BRUMO_TRY(check_texts(*child));
  if (data.dictionary) BRUMO_TRY(check_texts(*data.dictionary));
  return Status();
}

Status check_column_texts(const arrow::ChunkedArray& column, const std::string& name) {
  for (const auto& chunk : column.chunks()) {
    // The Arrow error is dropped for one that names the column, itself made valid first so that
    // the message is readable text.
    if (!check_texts(*chunk->data()).ok())
      return BrumoErr::Err("column '" + utf8_lossy(name) + "' holds text that is not valid UTF-8");
  }
  return Status();
}

Result<std::shared_ptr<arrow::ChunkedArray>> viewed_as(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                       const std::shared_ptr<arrow::DataType>& type) {
  if (type == column->type()) return column;
  // A view reinterprets the same buffers under the new type without copying values, which works
  // because the two types differ in field names only.
  FRAME_ASSIGN_OR_RETURN(auto viewed, column->View(type));
  return viewed;
}

}  // namespace

Status check_type_depth(const arrow::DataType& type) {
  // An explicit stack rather than recursion, so that a very deep type is refused before it can
  // exhaust the call stack. The column's own type has depth 0 and a list's element type 1; a depth
  // equal to kMaxValueDepth still passes.
  std::vector<std::pair<const arrow::DataType*, size_t>> pending{{&type, 0}};
  // `pending` holds raw pointers, and these shared ones keep the types alive until the walk ends.
  std::vector<std::shared_ptr<arrow::DataType>> held;
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxValueDepth) return nested_too_deeply();
    for (auto& inner : inner_types(*current)) {
      pending.emplace_back(inner.get(), depth + 1);
      held.push_back(std::move(inner));
    }
  }
  return Status();
}

Result<std::shared_ptr<arrow::DataType>> with_valid_field_names(const std::shared_ptr<arrow::DataType>& type) {
  // Must come first, as `rebuilt` and names_are_valid recurse once per level of nesting.
  BRUMO_TRY(check_type_depth(*type));
  return rebuilt(type);
}

Result<std::shared_ptr<arrow::Table>> with_valid_names(const std::shared_ptr<arrow::Table>& table) {
  bool changed = false;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (int i = 0; i < table->num_columns(); ++i) {
    const auto& field = table->schema()->field(i);
    BRUMO_ASSIGN_OR_RETURN(auto type, with_valid_field_names(field->type()));
    BRUMO_ASSIGN_OR_RETURN(auto column, viewed_as(table->column(i), type));
    const bool renamed = !name_is_clean(field->name());
    // Either a renamed column or a rebuilt inner type calls for a new table; one such column is
    // enough.
    changed = changed || renamed || type != field->type();
    fields.push_back(field->WithName(renamed ? cleaned_name(field->name()) : field->name())->WithType(type));
    columns.push_back(std::move(column));
  }
  if (!changed) return table;
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), table->num_rows());
}

Result<std::shared_ptr<arrow::Table>> table_for_export(const std::shared_ptr<arrow::Table>& table) {
  BRUMO_ASSIGN_OR_RETURN(auto cleaned, with_valid_names(table));
  // A reader of the file may have named two columns alike (or two names
  // may have become alike once cleaned); readers outside refuse that.
  BRUMO_TRY(DataFrame::check_distinct_names(cleaned->ColumnNames()));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  bool viewed = false;
  for (int i = 0; i < cleaned->num_columns(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto column, column_for_export(cleaned->column(i), cleaned->field(i)->name()));
    viewed = viewed || column != cleaned->column(i);
    // The exported column may have another type than the one that went in, so the field takes its
    // type from the column to keep schema and data in agreement.
    fields.push_back(cleaned->field(i)->WithType(column->type()));
    columns.push_back(std::move(column));
  }
  if (!viewed) return cleaned;
  return arrow::Table::Make(arrow::schema(std::move(fields), cleaned->schema()->metadata()), std::move(columns),
                            cleaned->num_rows());
}

Result<std::shared_ptr<arrow::ChunkedArray>> column_for_export(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                              const std::string& name) {
  // Columns coming from table_for_export already have clean types and pass through here unchanged;
  // the step matters for a column exported on its own.
  BRUMO_ASSIGN_OR_RETURN(auto type, with_valid_field_names(column->type()));
  BRUMO_ASSIGN_OR_RETURN(auto viewed, viewed_as(column, type));
  BRUMO_ASSIGN_OR_RETURN(viewed, compact_dictionaries(viewed));
  BRUMO_ASSIGN_OR_RETURN(auto texts, texts_for_export(viewed, name));
  // Null is not a failure: it means there are no replacement texts, and the compacted column goes
  // on to the UTF-8 check. A non-null result is the final column.
  if (texts != nullptr) return texts;
  BRUMO_TRY(check_column_texts(*viewed, name));
  return viewed;
}

}  // namespace brumo::frame
