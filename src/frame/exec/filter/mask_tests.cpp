// Conditions without a kernel of their own: a row-wise one is evaluated a
// morsel at a time, over the morsel's rows still kept when they are few
// (gathered first) and over the whole morsel otherwise; any other was
// evaluated over the whole table, and its column of verdicts is read here.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/exec/filter/row_tests.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

// Verdicts (true, false, null) as a column read piece by piece.
struct VerdictKernel {
  size_t keep(const ColumnPiece& p, const uint32_t* rows, size_t n, uint32_t* out) const {
    const PieceBits valid(p);
    const uint8_t* bits = p.data->buffers[1]->data();
    const int64_t first = p.data->offset + p.at;
    return keep_rows(p, rows, n, out, [&](int64_t i) {
      return valid.valid(i) && ((bits[(first + i) >> 3] >> ((first + i) & 7)) & 1) != 0;
    });
  }
};

// Narrows rows [first, first + length) of `rows` by a column of verdicts
// for exactly those rows: booleans, or nulls only; false for anything else.
bool by_verdicts(const Series& verdicts, int64_t length, bool lone, MorselRows& rows) {
  const auto id = verdicts.type()->id();
  if (verdicts.length() != length) return false;
  if (id == arrow::Type::NA && lone) {
    rows.keep_none();
    return true;
  }
  if (id != arrow::Type::BOOL) return false;
  refine_column(PiecedColumn(*verdicts.data()), 0, length, rows, VerdictKernel{});
  return true;
}

class MorselTest final : public RowTest {
 public:
  MorselTest(Expr condition, std::shared_ptr<arrow::Table> read, bool lone)
      : condition_(std::move(condition)), read_(std::move(read)), lone_(lone) {
    // Take has no kernel for text views.
    for (const auto& f : read_->schema()->fields())
      sparse_ = sparse_ && f->type()->id() != arrow::Type::STRING_VIEW && f->type()->id() != arrow::Type::BINARY_VIEW;
  }

  bool refine(const Selection& s, size_t m, MorselRows& rows) const override {
    if (rows.none()) return true;
    const int64_t length = s.length(m);
    auto slice = read_->Slice(morsel_begin(m), length);
    // Few rows left: only they are evaluated.
    if (sparse_ && !rows.all && static_cast<int64_t>(rows.rows.size()) * 8 < length) {
      arrow::UInt32Builder picks;
      if (!picks.AppendValues(rows.rows.data(), static_cast<int64_t>(rows.rows.size())).ok()) return false;
      auto indices = picks.Finish();
      if (!indices.ok()) return false;
      auto taken = arrow::compute::Take(slice, *indices);
      if (!taken.ok()) return false;
      auto v = eval_expr(condition_, DataFrame(taken->table()));
      if (!v.ok()) return false;
      MorselRows picked;
      if (!by_verdicts(v->series, static_cast<int64_t>(rows.rows.size()), lone_, picked)) return false;
      if (picked.all) return true;
      size_t kept = 0;
      for (uint32_t j : picked.rows) rows.rows[kept++] = rows.rows[j];
      rows.rows.resize(kept);
      return true;
    }
    auto v = eval_expr(condition_, DataFrame(slice));
    return v.ok() && by_verdicts(v->series, length, lone_, rows);
  }

 private:
  Expr condition_;
  std::shared_ptr<arrow::Table> read_;
  bool lone_;
  bool sparse_ = true;
};

class MaskTest final : public RowTest {
 public:
  explicit MaskTest(const Series& mask) : mask_(mask), column_(*mask.data()) {}

  bool refine(const Selection& s, size_t m, MorselRows& rows) const override {
    if (mask_.type()->id() == arrow::Type::NA) {
      rows.keep_none();
      return true;
    }
    if (mask_.type()->id() != arrow::Type::BOOL) return false;
    if (mask_.length() == 1 && s.height != 1) {
      // One verdict for every row.
      auto cell = mask_.data()->GetScalar(0);
      if (!cell.ok()) return false;
      if (!(*cell)->is_valid || !static_cast<const arrow::BooleanScalar&>(**cell).value) rows.keep_none();
      return true;
    }
    if (mask_.length() != s.height) return false;
    refine_column(column_, morsel_begin(m), s.length(m), rows, VerdictKernel{});
    return true;
  }

 private:
  Series mask_;
  PiecedColumn column_;
};

}  // namespace

std::unique_ptr<RowTest> morsel_test(const Expr& condition, const DataFrame& df, bool lone) {
  std::vector<std::string> names;
  if (!read_columns(condition, names)) return nullptr;
  std::vector<int> indices;
  for (const auto& name : names) {
    const int i = df.table()->schema()->GetFieldIndex(name);
    if (i < 0) return nullptr;
    indices.push_back(i);
  }
  auto read = df.table()->SelectColumns(indices);
  if (!read.ok()) return nullptr;
  return std::make_unique<MorselTest>(condition, *read, lone);
}

std::unique_ptr<RowTest> mask_test(const Series& mask) { return std::make_unique<MaskTest>(mask); }

}  // namespace brumo::frame
