// Text columns that a Parquet file stores dictionary-encoded are decoded as
// their codes and the small dictionary, then spelled out in one pass: far
// cheaper than decoding every value into a growing text array.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace arrow {
class DataType;
class Table;
}
namespace parquet::arrow {
class FileReader;
}

namespace brumo::frame {

struct DictionaryText {
  std::vector<int> leaves;         // the columns' leaf indices in the file
  std::vector<std::string> names;  // and their names
  std::vector<std::shared_ptr<arrow::DataType>> types;  // utf8 or large_utf8, as the file's schema says
};

// The plain (non-nested, utf8 or large_utf8) text columns among `leaves` (every column
// when null) whose data pages in each of `groups` are all dictionary codes.
DictionaryText dictionary_text_columns(parquet::arrow::FileReader& reader, const std::vector<int>& groups,
                                       const std::vector<int>* leaves);

// The table with those columns, read as dictionaries, back as plain text.
Result<std::shared_ptr<arrow::Table>> spelled_out(const std::shared_ptr<arrow::Table>& table,
                                                  const DictionaryText& text);

}  // namespace brumo::frame
