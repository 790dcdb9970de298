#include "frame/exec/morsel/code_values.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Fewer rows than this are evaluated row by row: decoding them costs less
// than evaluating a dictionary.
constexpr int64_t kFewestRows = 256;

template <typename Index>
void codes_to_positions(const arrow::ArrayData& chunk, int32_t null_position, int32_t* out) {
  const Index* codes = chunk.GetValues<Index>(1);
  const uint8_t* bits = chunk.MayHaveNulls() ? chunk.buffers[0]->data() : nullptr;
  for (int64_t i = 0; i < chunk.length; ++i) {
    const int64_t at = chunk.offset + i;
    const bool valid = bits == nullptr || ((bits[at >> 3] >> (at & 7)) & 1) != 0;
    out[i] = valid ? static_cast<int32_t>(codes[i]) : null_position;
  }
}

// Each row's place among the per-code values: its code, or the null row's
// place past the codes.
Result<std::shared_ptr<arrow::Array>> positions(const arrow::ChunkedArray& column, int32_t null_position) {
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> buffer,
                         arrow::AllocateBuffer(column.length() * static_cast<int64_t>(sizeof(int32_t))));
  auto* out = reinterpret_cast<int32_t*>(buffer->mutable_data());
  const auto& index = static_cast<const arrow::DictionaryType&>(*column.type()).index_type();
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& d = *chunk->data();
    with_code_type(index->id(), [&](auto tag) { codes_to_positions<decltype(tag)>(d, null_position, out); });
    out += d.length;
  }
  return std::static_pointer_cast<arrow::Array>(std::make_shared<arrow::Int32Array>(column.length(), buffer));
}

}  // namespace

Result<Series> values_of_codes(const Expr& e, const std::string& column, const std::shared_ptr<arrow::DataType>& type,
                               const std::shared_ptr<arrow::ArrayData>& dictionary, const std::vector<int64_t>& codes) {
  arrow::Int64Builder wide;
  FRAME_RETURN_NOT_OK(wide.AppendValues(codes));
  FRAME_RETURN_NOT_OK(wide.AppendNull());
  FRAME_ASSIGN_OR_RETURN(auto probed, wide.Finish());
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*type).index_type();
  FRAME_ASSIGN_OR_RETURN(auto indices, cp::Cast(*probed, index_type, cp::CastOptions::Unsafe()));
  FRAME_ASSIGN_OR_RETURN(auto probe, arrow::DictionaryArray::FromArrays(type, indices, arrow::MakeArray(dictionary)));
  BRUMO_ASSIGN_OR_RETURN(auto frame, DataFrame::from_columns(std::vector<Series>{Series(column, probe)}));
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, frame));
  if (v.series.length() != probe->length())
    return BrumoErr::Err("an expression of a column gave " + std::to_string(v.series.length()) + " rows for " +
                         std::to_string(probe->length()));
  return v.series;
}

std::optional<std::string> symbol_input(const Expr& e, const DataFrame& df) {
  if (!computes_per_row(e)) return std::nullopt;
  std::vector<std::string> names;
  if (!read_columns(e, names) || names.size() != 1) return std::nullopt;
  auto column = df.column(names[0]);
  if (!column || !is_symbol_type(*column->type())) return std::nullopt;
  return names[0];
}

std::optional<Evaluated> eval_by_codes(const Expr& e, const DataFrame& df) {
  if (df.height() < kFewestRows || !fast_paths_on()) return std::nullopt;
  const auto name = symbol_input(e, df);
  if (!name) return std::nullopt;
  const Series column = *df.column(*name);
  const auto& data = *column.data();
  std::shared_ptr<arrow::ArrayData> dictionary;
  for (const auto& chunk : data.chunks()) {
    if (!dictionary) dictionary = chunk->data()->dictionary;
    if (chunk->data()->dictionary != dictionary) return std::nullopt;
  }
  if (!dictionary || dictionary->length * 2 > df.height() || dictionary->length >= INT32_MAX) return std::nullopt;
  std::vector<int64_t> codes(static_cast<size_t>(dictionary->length));
  for (size_t c = 0; c < codes.size(); ++c) codes[c] = static_cast<int64_t>(c);
  // A failure here is met again, as the user should see it, row by row.
  auto values = values_of_codes(e, *name, column.type(), dictionary, codes);
  if (!values.ok()) return std::nullopt;
  auto rows = positions(data, static_cast<int32_t>(dictionary->length));
  if (!rows.ok()) return std::nullopt;
  auto spread = cp::Take(arrow::Datum(values->data()), arrow::Datum(*rows));
  if (!spread.ok()) return std::nullopt;
  return Evaluated{Series(values->name(), spread->chunked_array()), false};
}

}  // namespace brumo::frame
