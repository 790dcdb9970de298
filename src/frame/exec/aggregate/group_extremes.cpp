#include "frame/exec/aggregate/group_extremes.h"

#include <arrow/api.h>

#include <string_view>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/text_reader.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

struct Text {
  int64_t row;
  std::string_view text;
};

// The row of a group's least (or greatest) text so far; of equal texts the
// first.
template <bool kLeast>
struct TextCell {
  int64_t row = -1;
  std::string_view text;
  void add(const Text& t) {
    if (row < 0 || (kLeast ? t.text < text : t.text > text)) {
      row = t.row;
      text = t.text;
    }
  }
  void merge(const TextCell& o) {
    if (o.row >= 0) add(Text{o.row, o.text});
  }
};

template <bool kLeast, typename ArrayT>
std::vector<int64_t> text_rows(const ArrayT& a, const GroupIds& g) {
  const TextReader<ArrayT> read_text(a);
  const bool nulls = a.null_count() > 0;
  auto read = [&](int64_t r, Text& t) {
    if (nulls && a.IsNull(r)) return false;
    t = Text{r, read_text(r)};
    return true;
  };
  const auto cells = fold_any_order<TextCell<kLeast>, Text>(g.ids.data(), a.length(), g.count, read);
  std::vector<int64_t> rows(g.count);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = cells[k].row;  // kNoRow when none
  return rows;
}

template <typename ArrayT>
std::vector<int64_t> text_rows(const arrow::Array& a, const GroupIds& g, bool least) {
  const auto& texts = static_cast<const ArrayT&>(a);
  return least ? text_rows<true>(texts, g) : text_rows<false>(texts, g);
}

Result<std::optional<Series>> text_extremes(const Series& values, const GroupIds& g, bool least) {
  BRUMO_ASSIGN_OR_RETURN(auto a, values.combined());
  using Rows = std::optional<std::vector<int64_t>>;
  const Rows rows = visit_text_array(
      a->type_id(), [&]<typename A>() { return Rows(text_rows<A>(*a, g, least)); }, [] { return Rows(); });
  if (!rows) return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto out, take_rows(Series(values.name(), a), *rows));
  return std::optional<Series>(std::move(out));
}

// The number type that a date, time or duration is stored as.
std::shared_ptr<arrow::DataType> storage_of(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return arrow::int32();
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return arrow::int64();
    default: return nullptr;
  }
}

Result<std::shared_ptr<arrow::ChunkedArray>> viewed(const arrow::ChunkedArray& data,
                                                    const std::shared_ptr<arrow::DataType>& type) {
  arrow::ArrayVector chunks;
  for (const auto& c : data.chunks()) {
    FRAME_ASSIGN_OR_RETURN(auto v, c->View(type));
    chunks.push_back(std::move(v));
  }
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), type));
  return out;
}

}  // namespace

Result<std::optional<Series>> extreme_by_ids(const Series& values, const GroupIds& groups, bool least) {
  const auto& type = values.type();
  if (auto storage = storage_of(*type)) {
    BRUMO_ASSIGN_OR_RETURN(auto numbers, viewed(*values.data(), storage));
    BRUMO_ASSIGN_OR_RETURN(auto out, accumulate_by_ids(least ? GroupAcc::Min : GroupAcc::Max,
                                                       Series(values.name(), numbers), groups, {}));
    if (!out) return out;
    BRUMO_ASSIGN_OR_RETURN(auto back, viewed(*out->data(), type));
    return std::optional<Series>(Series(values.name(), back));
  }
  if (!is_symbol_type(*type)) return text_extremes(values, groups, least);
  // Symbols by their texts, as the texts would be.
  BRUMO_ASSIGN_OR_RETURN(auto texts, decode_symbols(values));
  BRUMO_ASSIGN_OR_RETURN(auto out, text_extremes(texts, groups, least));
  if (!out) return out;
  BRUMO_ASSIGN_OR_RETURN(auto symbols, encode_symbols(*out));
  return std::optional<Series>(std::move(symbols));
}

}  // namespace brumo::frame
