// Columns on their way to other readers of Arrow data (polars above all),
// which trust what they are given: a name or text that is not valid UTF-8,
// or a type nested past all reason, can bring such a reader down. Readers
// of files clean the names as tables come in; the exchange with Python
// checks everything on the way out.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace brumo::frame {

// Refuses a type nested deeper than the value nesting limit (lists, structs,
// maps, dictionaries count a level each).
Status check_type_depth(const arrow::DataType& type);

// The type with every field name inside it made valid UTF-8 (bad bytes
// replaced); the same type when nothing needed it. Refuses types nested too
// deeply.
Result<std::shared_ptr<arrow::DataType>> with_valid_field_names(const std::shared_ptr<arrow::DataType>& type);

// The table with valid column and field names, its columns viewed under
// the cleaned types; the same table when nothing needed it.
Result<std::shared_ptr<arrow::Table>> with_valid_names(const std::shared_ptr<arrow::Table>& table);

// For handing data out: the cleaned table, its text columns as string views
// (see exported_texts.h), or an error when a type is nested too deeply or a
// text inside is not valid UTF-8.
Result<std::shared_ptr<arrow::Table>> table_for_export(const std::shared_ptr<arrow::Table>& table);
Result<std::shared_ptr<arrow::ChunkedArray>> column_for_export(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                              const std::string& name);

}  // namespace brumo::frame
