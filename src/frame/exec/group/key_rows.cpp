#include "frame/exec/group/key_rows.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "frame/arrow_status.h"
#include "frame/exec/group/text_reader.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Rows rise (they are the groups' first rows), so the chunk only moves on.
template <typename Builder>
Result<std::shared_ptr<arrow::Array>> plain_rows(const arrow::ChunkedArray& data, const std::vector<int64_t>& rows) {
  std::vector<int64_t> starts;
  int64_t total = 0;
  for (const auto& c : data.chunks()) {
    starts.push_back(total);
    total += c->length();
  }
  starts.push_back(total);
  std::vector<TextReader<arrow::BinaryViewArray>> texts;
  for (const auto& c : data.chunks()) texts.emplace_back(static_cast<const arrow::BinaryViewArray&>(*c));
  Builder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(rows.size())));
  size_t at = 0;
  for (int64_t row : rows) {
    if (row < starts[at] || row >= starts[at + 1])
      at = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
    const auto& chunk = *data.chunk(static_cast<int>(at));
    const int64_t i = row - starts[at];
    if (chunk.IsNull(i)) {
      FRAME_RETURN_NOT_OK(out.AppendNull());
    } else {
      const std::string_view text = texts[at](i);
      if (out.value_data_length() + static_cast<int64_t>(text.size()) > out.value_data_capacity())
        FRAME_RETURN_NOT_OK(out.ReserveData(std::max<int64_t>(out.value_data_capacity(), static_cast<int64_t>(text.size()))));
      out.UnsafeAppend(text);
    }
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

}  // namespace

Result<Series> key_rows(const Series& key, const std::vector<int64_t>& rows) {
  const auto& data = *key.data();
  switch (data.type()->id()) {
    case arrow::Type::STRING_VIEW: {
      BRUMO_ASSIGN_OR_RETURN(auto a, plain_rows<arrow::StringBuilder>(data, rows));
      return Series(key.name(), a);
    }
    case arrow::Type::BINARY_VIEW: {
      BRUMO_ASSIGN_OR_RETURN(auto a, plain_rows<arrow::BinaryBuilder>(data, rows));
      return Series(key.name(), a);
    }
    default: break;
  }
  arrow::Int64Builder idx;
  FRAME_RETURN_NOT_OK(idx.AppendValues(rows));
  FRAME_ASSIGN_OR_RETURN(auto positions, idx.Finish());
  FRAME_ASSIGN_OR_RETURN(auto taken, cp::Take(arrow::Datum(key.data()), arrow::Datum(positions)));
  return Series(key.name(), taken.chunked_array());
}

}  // namespace brumo::frame
