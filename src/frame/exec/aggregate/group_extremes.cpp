#include "frame/exec/aggregate/group_extremes.h"

#include <arrow/api.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/aggregate/group_ranges.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/group/text_reader.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// A text with its first four bytes as a number that orders as they do
// (zero past the end of a shorter text), where the column stores them
// beside the text's place (views), else zero.
struct Text {
  int64_t row;
  std::string_view text;
  uint32_t prefix = 0;
};

template <typename ArrayT>
struct PrefixReader {
  explicit PrefixReader(const ArrayT&) {}
  uint32_t operator()(int64_t) const { return 0; }
};

template <typename ArrayT>
  requires std::is_base_of_v<arrow::BinaryViewArray, ArrayT>
struct PrefixReader<ArrayT> {
  explicit PrefixReader(const ArrayT& a) : views(a.raw_values()) {}
  uint32_t operator()(int64_t i) const {
    const auto& v = views[i];
    const auto size = static_cast<uint32_t>(v.size());
    if (size == 0) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, v.inlined.data.data(), 4);
    bytes = __builtin_bswap32(bytes);
    return size >= 4 ? bytes : bytes & ~(~uint32_t{0} >> (8 * size));
  }
  const arrow::BinaryViewType::c_type* views;
};

// Byte by byte, as std::string_view compares, with the first eight bytes
// compared as one number: most texts differ there, and the comparison then
// needs no call into the library.
inline bool text_less(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  return a < b;
}

// The row of a group's least (or greatest) text so far; of equal texts the
// first. Texts whose first four bytes differ are ordered by those alone,
// without reading the texts themselves.
template <bool kLeast>
struct TextCell {
  int64_t row = -1;
  std::string_view text;
  uint32_t prefix = 0;
  void add(const Text& t) {
    if (row >= 0) {
      if (t.prefix != prefix) {
        if (kLeast ? t.prefix > prefix : t.prefix < prefix) return;
      } else if (!(kLeast ? text_less(t.text, text) : text_less(text, t.text))) {
        return;
      }
    }
    row = t.row;
    text = t.text;
    prefix = t.prefix;
  }
  void merge(const TextCell& o) {
    if (o.row >= 0) add(Text{o.row, o.text, o.prefix});
  }
};

template <bool kLeast, typename ArrayT>
std::vector<int64_t> text_rows(const ArrayT& a, const GroupIds& g) {
  const TextReader<ArrayT> read_text(a);
  const PrefixReader<ArrayT> read_prefix(a);
  const bool nulls = a.null_count() > 0;
  auto read = [&](int64_t r, Text& t) {
    if (nulls && a.IsNull(r)) return false;
    t = Text{r, read_text(r), read_prefix(r)};
    return true;
  };
  std::vector<TextCell<kLeast>> cells;
  const int64_t n = a.length();
  if (row_pieces(n, g.count, sizeof(TextCell<kLeast>)) == 1 && parallel_width() > 1 && n >= (int64_t{1} << 17) &&
      n <= int64_t{UINT32_MAX} && clustered_runs(g.ids.data(), n, g.count, sizeof(TextCell<kLeast>)).empty()) {
    // Too many groups for a copy of the cells per thread: the rows dealt to
    // ranges of groups, each range folded on its own, in row order.
    auto keep = [&](int64_t r, uint32_t& row) {
      row = static_cast<uint32_t>(r);
      return !nulls || a.IsValid(r);
    };
    const auto ranges = deal_to_group_ranges<uint32_t>(g.ids.data(), n, g.count, keep, !nulls);
    cells.resize(g.count);
    parallel_for(ranges.count(), [&](size_t r) {
      for (int64_t i = ranges.offsets[r]; i < ranges.offsets[r + 1]; ++i) {
        const uint32_t row = ranges.items[static_cast<size_t>(i)];
        cells[ranges.ids[static_cast<size_t>(i)]].add(Text{row, read_text(row), read_prefix(row)});
      }
      return true;
    });
  } else {
    cells = fold_any_order<TextCell<kLeast>, Text>(g.ids.data(), n, g.count, read);
  }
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
