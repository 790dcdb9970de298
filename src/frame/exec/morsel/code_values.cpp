/*
 * Evaluates an expression once per dictionary code and spreads the results to rows. eval_by_codes
 * picks the column and its dictionary, code_values runs eval_expr over a small column of codes,
 * and spread_by_codes maps each row's code through `place` to a row of those values.
 * with_symbol_parts sends subtrees of a larger expression down the same path. The null row must
 * stay last among the values, because null_place() is derived from their length. When a step does
 * not apply or fails, eval_by_codes gives nullopt instead of an error.
 */
#include "frame/exec/morsel/code_values.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <atomic>
#include <cstring>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/exec/morsel/morsel_eval.h"
#include "frame/exec/morsel/morsels.h"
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

// Calls visit(code) (-1 for a null) for every row of a piece of a symbol
// column.
template <typename Visit>
void each_code(const ColumnPiece& p, Visit&& visit) {
  const auto& index = static_cast<const arrow::DictionaryType&>(*p.data->type).index_type();
  // No bitmap means every row of the piece is valid.
  const uint8_t* bits = p.data->MayHaveNulls() ? p.data->buffers[0]->data() : nullptr;
  // Validity bits are addressed from the buffer's start, so the array offset is added by hand,
  // while GetValues below has already applied it to the codes. With offset 8 and p.at 5, row 0
  // reads bit 13: byte 1, bit 5.
  const int64_t first = p.data->offset + p.at;
  with_code_type(index->id(), [&](auto tag) {
    using Index = decltype(tag);
    const Index* codes = p.data->GetValues<Index>(1) + p.at;
    for (uint32_t i = 0; i < p.length; ++i) {
      const int64_t at = first + i;
      const bool valid = bits == nullptr || ((bits[at >> 3] >> (at & 7)) & 1) != 0;
      visit(valid ? static_cast<int64_t>(codes[i]) : int64_t{-1});
    }
  });
}

// The codes of a dictionary of `size` that rows of the column use.
std::vector<uint8_t> codes_in_use(const arrow::ChunkedArray& column, int64_t size) {
  // A byte per code, since several morsels may mark the same code at once. Each store writes 1, so
  // relaxed order is enough: the marks are read only after the parallel loop.
  std::vector<uint8_t> used(static_cast<size_t>(size), 0);
  const PiecedColumn pieces(column);
  const int64_t height = column.length();
  parallel_for(morsel_count(height), [&](size_t m) {
    pieces.for_each_piece(morsel_begin(m), morsel_begin(m) + morsel_length(height, m), [&](const ColumnPiece& p) {
      each_code(p, [&](int64_t code) {
        // Nulls (-1) and codes past the dictionary's end mark nothing; place_of later sends both
        // to the null row.
        if (code >= 0 && code < size)
          std::atomic_ref<uint8_t>(used[static_cast<size_t>(code)]).store(1, std::memory_order_relaxed);
      });
    });
    return true;
  });
  return used;
}

Result<Series> values_of_codes(const Expr& e, const std::string& column, const std::shared_ptr<arrow::DataType>& type,
                               const std::shared_ptr<arrow::ArrayData>& dictionary, const std::vector<int64_t>& codes) {
  arrow::Int64Builder wide;
  FRAME_RETURN_NOT_OK(wide.AppendValues(codes));
  // The extra last row records what the expression makes of a null, which need not be null itself.
  FRAME_RETURN_NOT_OK(wide.AppendNull());
  FRAME_ASSIGN_OR_RETURN(auto probed, wide.Finish());
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*type).index_type();
  // FromArrays requires the indices to have exactly the index type that `type` declares, so the
  // 64-bit codes are narrowed first.
  FRAME_ASSIGN_OR_RETURN(auto indices, cp::Cast(*probed, index_type, cp::CastOptions::Unsafe()));
  FRAME_ASSIGN_OR_RETURN(auto probe, arrow::DictionaryArray::FromArrays(type, indices, arrow::MakeArray(dictionary)));
  // The probe takes the name the expression reads, so the expression runs on it unchanged.
  BRUMO_ASSIGN_OR_RETURN(auto frame, DataFrame::from_columns(std::vector<Series>{Series(column, probe)}));
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, frame));
  // Places are row numbers in this result, so any other length would give rows the wrong values.
  if (v.series.length() != probe->length())
    return BrumoErr::Err("an expression of a column gave " + std::to_string(v.series.length()) + " rows for " +
                         std::to_string(probe->length()));
  return v.series;
}

// Each row's value, a morsel per task, through the rows' places among the
// per-code values: booleans as bits straight from a table of verdicts,
// other values gathered by place.
Result<Series> spread_by_codes(const CodeValues& cv, const arrow::ChunkedArray& column) {
  const int64_t height = column.length();
  const PiecedColumn pieces(column);
  const size_t morsels = morsel_count(height);
  const int32_t* place = cv.place.data();
  const auto places = static_cast<int64_t>(cv.place.size());
  // A null, or a code outside the table, takes the null row's place; other codes may still give -1
  // if they were never evaluated.
  auto place_of = [&](int64_t code) { return code < 0 || code >= places ? cv.null_place() : place[code]; };
  if (cv.values.type()->id() == arrow::Type::BOOL) {
    BRUMO_ASSIGN_OR_RETURN(auto verdicts, cv.values.combined());
    const auto& truth = static_cast<const arrow::BooleanArray&>(*verdicts);
    // 0 false, 1 true, 2 null, by place.
    std::vector<uint8_t> table(static_cast<size_t>(truth.length()));
    // The null row gets a verdict like any other, so a test that is true for nulls stays true for
    // null rows.
    for (int64_t i = 0; i < truth.length(); ++i) table[static_cast<size_t>(i)] = truth.IsNull(i) ? 2 : truth.Value(i);
    FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(height));
    FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateEmptyBitmap(height));
    std::vector<int64_t> nulls(morsels, 0);
    uint8_t* out = bits->mutable_data();
    uint8_t* ok = valid->mutable_data();
    // Morsels start on words of their own; a word of bits is stored once
    // it is whole.
    auto store = [](uint8_t* to, int64_t word, uint64_t bits, size_t bytes) { std::memcpy(to + word * 8, &bits, bytes); };
    parallel_for(morsels, [&](size_t m) {
      int64_t row = morsel_begin(m), none = 0;
      uint64_t value_word = 0, valid_word = 0;
      pieces.for_each_piece(row, row + morsel_length(height, m), [&](const ColumnPiece& p) {
        each_code(p, [&](int64_t code) {
          const int32_t at = place_of(code);
          const uint8_t t = at >= 0 ? table[static_cast<size_t>(at)] : 2;
          // Row 70 is bit 6 of word 1: 70 & 63 is 6 and 70 >> 6 is 1.
          const uint64_t bit = uint64_t{1} << (row & 63);
          value_word |= t == 1 ? bit : 0;
          valid_word |= t != 2 ? bit : 0;
          none += t == 2 ? 1 : 0;
          if ((row & 63) == 63) {
            store(out, row >> 6, value_word, 8);
            store(ok, row >> 6, valid_word, 8);
            value_word = valid_word = 0;
          }
          ++row;
        });
      });
      // The last morsel may end inside a word, and only the bytes it filled are stored, to stay
      // within the bitmap. At 70 rows, 6 bits remain, so one byte is written.
      if ((row & 63) != 0) {
        const auto bytes = static_cast<size_t>(((row & 63) + 7) / 8);
        store(out, row >> 6, value_word, bytes);
        store(ok, row >> 6, valid_word, bytes);
      }
      // Counted in a local and stored once, each task in its own slot, so the sum below needs no
      // lock.
      nulls[m] = none;
      return true;
    });
    int64_t null_count = 0;
    for (int64_t c : nulls) null_count += c;
    // The validity bitmap is dropped when no row came out null.
    auto data = arrow::ArrayData::Make(arrow::boolean(), height, {null_count > 0 ? valid : nullptr, bits}, null_count);
    return Series(cv.values.name(), arrow::MakeArray(std::move(data)));
  }
  // Other types need only row numbers: each morsel fills its own range of `rows`, and one gather
  // then reads the values.
  ScratchVector<uint32_t> rows(static_cast<size_t>(height));
  parallel_for(morsels, [&](size_t m) {
    int64_t row = morsel_begin(m);
    pieces.for_each_piece(row, row + morsel_length(height, m), [&](const ColumnPiece& p) {
      each_code(p, [&](int64_t code) { rows[static_cast<size_t>(row++)] = static_cast<uint32_t>(place_of(code)); });
    });
    return true;
  });
  return take_rows(cv.values, std::span<const uint32_t>(rows.data(), rows.size()));
}

}  // namespace

Result<CodeValues> code_values(const Expr& e, const std::string& name, const arrow::ChunkedArray& column,
                               const std::shared_ptr<arrow::ArrayData>& dictionary) {
  const int64_t size = dictionary->length;
  // Places are int32, and the null row takes one place beyond the codes.
  if (size >= INT32_MAX) return BrumoErr::Err("a dictionary too large to evaluate by code");
  // Finding the used codes costs a pass over the rows, so it is skipped for small dictionaries. At
  // 32,000 rows the limit is 4,096 codes; at 1,600,000 rows it is 100,000.
  const bool every_code = size <= std::max<int64_t>(4096, column.length() / 16);
  std::vector<uint8_t> used;
  if (!every_code) used = codes_in_use(column, size);
  std::vector<int64_t> codes;
  CodeValues out;
  out.place.assign(static_cast<size_t>(size), -1);
  for (int64_t c = 0; c < size; ++c) {
    if (!every_code && !used[static_cast<size_t>(c)]) continue;
    // Places count only evaluated codes. If just codes 3 and 7 are in use, they get places 0 and
    // 1, and the null row is 2.
    out.place[static_cast<size_t>(c)] = static_cast<int32_t>(codes.size());
    codes.push_back(c);
  }
  BRUMO_ASSIGN_OR_RETURN(out.values, values_of_codes(e, name, column.type(), dictionary, codes));
  return out;
}

std::optional<std::string> symbol_input(const Expr& e, const DataFrame& df) {
  if (!computes_per_row(e)) return std::nullopt;
  std::vector<std::string> names;
  if (!read_columns(e, names) || names.size() != 1) return std::nullopt;
  auto column = df.column(names[0]);
  if (!column || !is_symbol_type(*column->type())) return std::nullopt;
  return names[0];
}

std::shared_ptr<arrow::ArrayData> single_dictionary(const arrow::ChunkedArray& column) {
  // Dictionaries are compared by pointer, so equal texts held in separate arrays do not count as
  // one. The longest is kept because a shorter snapshot would lack the newer codes: of 100 and 120
  // entries, only the second covers code 110.
  std::shared_ptr<arrow::ArrayData> out;
  bool shared = true;
  bool one = true;
  for (const auto& chunk : column.chunks()) {
    const auto& d = chunk->data()->dictionary;
    if (!d) return nullptr;
    if (out && d != out) one = false;
    shared = shared && shared_symbol_categories().owns_dictionary(*arrow::MakeArray(d));
    // Snapshots of the shared set agree on every code they both hold.
    if (!out || d->length > out->length) out = d;
  }
  // A column without chunks also ends here with nullptr.
  return one || shared ? out : nullptr;
}

// A 1,000-row table not worth morsels goes on with a dictionary of 500 codes but not with 501, as
// 1,002 exceeds 1,000.
std::optional<Evaluated> eval_by_codes(const Expr& e, const DataFrame& df) {
  const int64_t height = df.height();
  if (height < kFewestRows || !fast_paths_on()) return std::nullopt;
  const auto name = symbol_input(e, df);
  if (!name) return std::nullopt;
  const Series column = *df.column(*name);
  auto dictionary = single_dictionary(*column.data());
  if (!dictionary) return std::nullopt;
  // Few rows beside the dictionary: decoded row by row unless the rows
  // are enough to find the codes in use on every thread.
  if (!worth_morsels(height) && dictionary->length * 2 > height) return std::nullopt;
  // A failure here is met again, as the user should see it, row by row.
  auto cv = code_values(e, *name, *column.data(), dictionary);
  if (!cv.ok()) return std::nullopt;
  auto out = spread_by_codes(*cv, *column.data());
  if (!out.ok()) return std::nullopt;
  // The flag is false because the result has a value per row and is not a scalar.
  return Evaluated{std::move(*out), false};
}

// Works from the top down, so the largest qualifying part is replaced whole. If such a part cannot
// be evaluated by code it is returned as it is, without trying its inputs.
Expr with_symbol_parts(const Expr& e, const DataFrame& df, std::vector<Series>& columns) {
  if (symbol_input(e, df)) {
    auto v = eval_by_codes(e, df);
    if (!v) return e;
    // `columns` only grows during the walk, so its size gives each replacement a different name.
    std::string name = "__codes_" + std::to_string(columns.size());
    columns.push_back(v->series.rename(name));
    // Named as the part's own value was, for the names above it.
    return col(std::move(name)).alias(v->series.name());
  }
  const ExprNode& n = e.node();
  if (n.inputs.empty() && n.branches.empty()) return e;
  // The node is copied before its inputs are replaced, leaving the caller's expression untouched.
  auto node = std::make_shared<ExprNode>(n);
  for (auto& input : node->inputs) input = with_symbol_parts(input, df, columns);
  for (auto& b : node->branches) {
    b.condition = with_symbol_parts(b.condition, df, columns);
    b.then = with_symbol_parts(b.then, df, columns);
  }
  return Expr(std::move(node));
}

}  // namespace brumo::frame
