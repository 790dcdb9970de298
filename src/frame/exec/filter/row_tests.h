// One condition of a filter made ready to narrow a selection morsel by
// morsel. A condition on one column against constants reads the column's
// buffers directly (numbers and times by value, symbols by code through a
// table of the condition's value for every code, texts as they are stored,
// views included); any other row-wise condition is evaluated morsel by
// morsel, and the rest over the whole table first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/exec/filter/selection.h"
#include "frame/exec/morsel/morsels.h"
#include "frame/expr/expr.h"

namespace brumo::frame {

class RowTest {
 public:
  virtual ~RowTest() = default;
  // Narrows the rows of morsel m still kept to those for which the
  // condition holds (true, not null). False when it could not tell (an
  // evaluation failed): the filter then runs the way it always has, which
  // reports the failure as it should.
  virtual bool refine(const Selection& selection, size_t m, MorselRows& rows) const = 0;
};

// Three-valued results of a condition.
enum class Truth : uint8_t { False, True, Null };

inline Truth negated(Truth t) { return t == Truth::Null ? t : t == Truth::True ? Truth::False : Truth::True; }

// A condition as a test on one column's values against constants, when it
// is one of the shapes with a kernel of its own; nullptr otherwise.
std::unique_ptr<RowTest> value_test(const Expr& condition, const DataFrame& df);
std::unique_ptr<RowTest> text_test(const Expr& condition, const DataFrame& df);
// A row-wise condition on a symbol column alone, through its value for
// every code of the column's dictionaries; nullptr for any other.
Result<std::unique_ptr<RowTest>> code_test(const Expr& condition, const DataFrame& df);
// Any row-wise condition, evaluated a morsel at a time over the rows it
// reads. `lone`: the predicate's only condition, which may be of no type
// at all (a null literal), keeping no row; under `and` that is refused.
std::unique_ptr<RowTest> morsel_test(const Expr& condition, const DataFrame& df, bool lone);
// A condition evaluated over the whole table already: a boolean column of
// the table's height, or one row standing for every row.
std::unique_ptr<RowTest> mask_test(const Series& mask);

// Runs a kernel over the pieces of rows [first, first + length) of a
// column, narrowing `rows` (offsets from `first`). The kernel's
//   size_t keep(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out)
// writes the kept ones among n rows of the piece (offsets from `first`;
// rows == nullptr: every row of the piece, n of them) to out, ascending,
// and returns their count; out may be rows itself.
template <typename Kernel>
void refine_column(const PiecedColumn& column, int64_t first, int64_t length, MorselRows& rows,
                   const Kernel& kernel) {
  if (rows.all) {
    rows.rows.resize(static_cast<size_t>(length));
    size_t kept = 0;
    column.for_each_piece(first, first + length, [&](const ColumnPiece& p) {
      kept += kernel.keep(p, nullptr, p.length, rows.rows.data() + kept);
    });
    if (kept == static_cast<size_t>(length)) {
      rows.rows.clear();
      return;
    }
    rows.all = false;
    rows.rows.resize(kept);
    return;
  }
  uint32_t* list = rows.rows.data();
  const size_t n = rows.rows.size();
  size_t read = 0, kept = 0;
  column.for_each_piece(first, first + length, [&](const ColumnPiece& p) {
    const size_t end =
        static_cast<size_t>(std::lower_bound(list + read, list + n, p.begin + p.length) - list);
    if (end > read) kept += kernel.keep(p, list + read, end - read, list + kept);
    read = end;
  });
  rows.rows.resize(kept);
}

// The validity of a piece's rows: bits and the position of its first row
// among them; no bits when no row is null.
struct PieceBits {
  const uint8_t* bits = nullptr;
  int64_t first = 0;
  explicit PieceBits(const ColumnPiece& p)
      : bits(p.data->MayHaveNulls() ? p.data->buffers[0]->data() : nullptr), first(p.data->offset + p.at) {}
  bool valid(int64_t i) const { return bits == nullptr || ((bits[(first + i) >> 3] >> ((first + i) & 7)) & 1) != 0; }
};

// The usual kernel body: keep(i) says whether the piece's row i stays.
template <typename Keep>
size_t keep_rows(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out, Keep&& keep) {
  size_t k = 0;
  if (rows == nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      out[k] = p.begin + i;
      k += keep(static_cast<int64_t>(i)) ? 1 : 0;
    }
    return k;
  }
  for (size_t j = 0; j < n; ++j) {
    const uint32_t r = rows[j];
    out[k] = r;
    k += keep(static_cast<int64_t>(r - p.begin)) ? 1 : 0;
  }
  return k;
}

}  // namespace brumo::frame
