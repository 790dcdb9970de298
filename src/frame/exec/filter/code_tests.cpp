// Row-wise conditions on a symbol column alone (=, in, like, comparisons,
// any mix of them): the condition is evaluated once per code of the
// column's dictionary, over a column of those codes, so that its value on
// every row is a lookup by the row's code. A dictionary far larger than the
// column (the engine's shared one, say) is evaluated for the codes in use
// only.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <atomic>
#include <unordered_map>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/filter/row_tests.h"
#include "frame/exec/morsel/code_values.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// The condition's verdict for each code of one dictionary.
struct CodeTable {
  std::vector<uint8_t> keep;
};

template <typename Index>
const Index* codes_of(const ColumnPiece& p) {
  return p.data->GetValues<Index>(1) + p.at;
}

class CodeTest final : public RowTest {
 public:
  CodeTest(const arrow::ChunkedArray& column, std::vector<CodeTable> tables, std::vector<size_t> table_of_chunk,
           bool keep_null)
      : column_(column), tables_(std::move(tables)), table_of_chunk_(std::move(table_of_chunk)), keep_null_(keep_null) {}

  bool refine(const Selection& s, size_t m, MorselRows& rows) const override {
    refine_column(column_, morsel_begin(m), s.length(m), rows, *this);
    return true;
  }

  size_t keep(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out) const {
    const auto& table = tables_[table_of_chunk_[p.chunk]].keep;
    const uint8_t* keep = table.data();
    const uint64_t size = table.size();
    const PieceBits bits(p);
    auto run = [&](auto tag) {
      using Index = decltype(tag);
      const Index* codes = codes_of<Index>(p);
      auto verdict = [&](int64_t i) {
        const auto code = static_cast<uint64_t>(codes[i]);
        return code < size && keep[code] != 0;
      };
      if (bits.bits == nullptr) return keep_rows(p, rows, n, out, verdict);
      return keep_rows(p, rows, n, out, [&](int64_t i) { return bits.valid(i) ? verdict(i) : keep_null_; });
    };
    return with_code_type(static_cast<const arrow::DictionaryType&>(*p.data->type).index_type()->id(), run);
  }

 private:
  PiecedColumn column_;
  std::vector<CodeTable> tables_;
  std::vector<size_t> table_of_chunk_;
  bool keep_null_;
};

}  // namespace

Result<std::unique_ptr<RowTest>> code_test(const Expr& condition, const DataFrame& df) {
  const RowWise rw = row_wise(condition);
  if (!rw.row_wise) return std::unique_ptr<RowTest>();
  std::vector<std::string> names;
  if (!read_columns(condition, names) || names.size() != 1) return std::unique_ptr<RowTest>();
  auto column = df.column(names[0]);
  if (!column || !is_symbol_type(*column->type())) return std::unique_ptr<RowTest>();
  const auto& data = *column->data();
  std::vector<CodeTable> tables;
  std::vector<size_t> table_of_chunk;
  std::unordered_map<const arrow::ArrayData*, size_t> seen;
  std::optional<bool> keep_null;
  for (const auto& chunk : data.chunks()) {
    if (chunk->length() == 0) continue;
    const arrow::ArrayData* dictionary = chunk->data()->dictionary.get();
    auto [at, fresh] = seen.try_emplace(dictionary, tables.size());
    table_of_chunk.push_back(at->second);
    if (!fresh) continue;
    // The evaluation's own failure is the general path's to report.
    auto cv = code_values(condition, names[0], data, chunk->data()->dictionary);
    if (!cv.ok() || cv->values.type()->id() != arrow::Type::BOOL) return std::unique_ptr<RowTest>();
    auto bits = cv->values.combined();
    if (!bits.ok()) return std::unique_ptr<RowTest>();
    const auto& truth = static_cast<const arrow::BooleanArray&>(**bits);
    CodeTable table;
    table.keep.assign(cv->place.size(), 0);
    const int64_t last = cv->null_place();
    for (size_t code = 0; code < cv->place.size(); ++code) {
      const int32_t at = cv->place[code];
      if (at >= 0) table.keep[code] = truth.IsValid(at) && truth.Value(at) ? 1 : 0;
    }
    const bool null_verdict = truth.IsValid(last) && truth.Value(last);
    if (keep_null && *keep_null != null_verdict) return std::unique_ptr<RowTest>();
    keep_null = null_verdict;
    tables.push_back(std::move(table));
  }
  return std::unique_ptr<RowTest>(
      std::make_unique<CodeTest>(data, std::move(tables), std::move(table_of_chunk), keep_null.value_or(false)));
}

}  // namespace brumo::frame
