/*
 * Matches the expression against one exact shape, then turns its condition into a selection of
 * rows. The value is evaluated on a small frame holding just those rows, or once when it reads no
 * column, and write_over copies the old column and lays the results on top in parallel. The
 * results are numbered by position among the kept rows, so the selection's starts are what lead
 * each one back to its row. An empty optional from a helper ends the attempt and becomes the
 * caller's result.
 */
#include "frame/exec/filter/update_where.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/filter/select_rows.h"
#include "frame/exec/gather/gather_selection.h"
#include "frame/exec/morsel/morsels.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace {

// The parts of an update under a condition, as the query layer writes it:
// when(condition, value).otherwise(col(name)), named `name`.
struct Parts {
  const Expr* condition = nullptr;
  const Expr* value = nullptr;
  std::string name;
};

// The pointers in the result refer into the expression's own nodes, so the parts must not outlive
// e.
std::optional<Parts> parts_of(const Expr& e) {
  const ExprNode& top = e.node();
  if (top.kind != ExprKind::Alias || top.inputs.size() != 1) return std::nullopt;
  const ExprNode& when = top.inputs[0].node();
  if (when.kind != ExprKind::When || when.branches.size() != 1 || when.inputs.size() != 1) return std::nullopt;
  const ExprNode& otherwise = when.inputs[0].node();
  // The fallback must be the column being replaced: with another column behind the otherwise, the
  // dropped rows could not come from a copy of this one.
  if (otherwise.kind != ExprKind::Column || otherwise.name != top.name) return std::nullopt;
  return Parts{&when.branches[0].condition, &when.branches[0].then, top.name};
}

// The new values for the kept rows: as many as there are, or one for all.
std::optional<Series> values_at(const Expr& value, const DataFrame& df, const Selection& selection) {
  const RowWise rw = row_wise(value);
  // Evaluating on the kept rows alone gives the same values only if each result depends on its own
  // row, which a sum or a shift would break. A value that may fail could fail on a dropped row,
  // and that would go unseen here.
  if (!rw.row_wise || rw.may_fail) return std::nullopt;
  if (!rw.reads_column) {
    auto v = eval_expr(value, df);
    if (!v.ok() || v->series.length() != 1) return std::nullopt;
    return v->series;
  }
  std::vector<std::string> names;
  if (!read_columns(value, names)) return std::nullopt;
  // Gathers just the columns the value reads, so the others in a wide frame cost nothing.
  auto kept = gather_columns(df, names, selection);
  if (!kept.ok()) return std::nullopt;
  auto v = eval_expr(value, *kept);
  if (!v.ok()) return std::nullopt;
  if (v->series.length() != kept->height() && v->series.length() != 1) return std::nullopt;
  return v->series;
}

// The column with `values` written over the kept rows, T wide.
template <typename T>
std::optional<Series> write_over(const Series& column, const arrow::Array& values, const Selection& s,
                                 const std::string& name) {
  const int64_t height = s.height;
  const auto starts = s.starts();
  const bool one = values.length() == 1;
  const bool nulls = column.null_count() > 0 || values.null_count() > 0;
  auto out = arrow::AllocateBuffer(height * static_cast<int64_t>(sizeof(T)));
  if (!out.ok()) return std::nullopt;
  std::shared_ptr<arrow::Buffer> bits;
  if (nulls) {
    auto made = arrow::AllocateBitmap(height);
    if (!made.ok()) return std::nullopt;
    bits = std::move(*made);
  }
  T* to = reinterpret_cast<T*>((*out)->mutable_data());
  uint8_t* valid = nulls ? bits->mutable_data() : nullptr;
  // GetValues already counts in the array's offset, but the raw validity buffer does not, so
  // from_offset is added for bit positions only.
  const T* from = values.data()->GetValues<T>(1);
  const uint8_t* from_valid = values.null_count() > 0 ? values.data()->buffers[0]->data() : nullptr;
  const int64_t from_offset = values.offset();
  const PiecedColumn pieces(*column.data());
  // Morsels start on bytes of their own, so each task writes its own bits.
  parallel_for(s.morsels.size(), [&](size_t m) {
    const int64_t first = morsel_begin(m);
    const MorselRows& kept = s.morsels[m];
    const size_t count = kept.size(s.length(m));
    // In a morsel kept whole the loop below overwrites each value and validity bit, so copying the
    // old ones first would be wasted.
    if (!kept.all) {
      pieces.for_each_piece(first, first + s.length(m), [&](const ColumnPiece& p) {
        std::memcpy(to + first + p.begin, p.data->GetValues<T>(1) + p.at, p.length * sizeof(T));
        if (valid == nullptr) return;
        if (p.data->MayHaveNulls())
          arrow::internal::CopyBitmap(p.data->buffers[0]->data(), p.data->offset + p.at, p.length, valid,
                                      first + p.begin);
        else
          arrow::bit_util::SetBitsTo(valid, first + p.begin, p.length, true);
      });
    }
    for (size_t j = 0; j < count; ++j) {
      const int64_t row = first + (kept.all ? static_cast<int64_t>(j) : kept.rows[j]);
      // With starts[m] at 10, the third kept row of the morsel (j = 2) takes value 12; a single
      // value serves all rows from index 0.
      const int64_t at = one ? 0 : starts[m] + static_cast<int64_t>(j);
      to[row] = from[at];
      if (valid != nullptr)
        arrow::bit_util::SetBitTo(valid, row,
                                  from_valid == nullptr || arrow::bit_util::GetBit(from_valid, from_offset + at));
    }
    return true;
  });
  int64_t null_count = 0;
  // Counted afresh because the update may have replaced the nulls there were; at zero the bitmap
  // is left out of the result.
  if (nulls) null_count = height - arrow::internal::CountSetBits(valid, 0, height);
  auto data = arrow::ArrayData::Make(column.type(), height, {null_count > 0 ? bits : nullptr, std::move(*out)},
                                     null_count);
  return Series(name, arrow::MakeArray(std::move(data)));
}

}  // namespace

std::optional<Series> update_where(const Expr& e, const DataFrame& df) {
  const auto parts = parts_of(e);
  if (!parts) return std::nullopt;
  const auto column = df.column(parts->name);
  if (!column || df.height() == 0) return std::nullopt;
  const auto& type = column->type();
  const int width = plain_value_width(*type);
  if (width == 0) return std::nullopt;
  try {
    auto selection = select_rows(df, *parts->condition);
    if (!selection) return std::nullopt;
    auto values = values_at(*parts->value, df, *selection);
    // The copy moves raw bytes, so equal width is not enough and the types must match. Checked
    // before the empty selection is handled, so a mismatch is declined even when no row is kept.
    if (!values || !values->type()->Equals(*type)) return std::nullopt;
    // No row kept: the column as it is (a scalar's own value unused).
    if (selection->starts().back() == 0) return column->rename(parts->name);
    auto array = values->combined();
    if (!array.ok()) return std::nullopt;
    // The unsigned types stand for widths only: a double or a timestamp travels as its unchanged 8
    // bytes.
    switch (width) {
      case 1: return write_over<uint8_t>(*column, **array, *selection, parts->name);
      case 2: return write_over<uint16_t>(*column, **array, *selection, parts->name);
      case 4: return write_over<uint32_t>(*column, **array, *selection, parts->name);
      default: return write_over<uint64_t>(*column, **array, *selection, parts->name);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace brumo::frame
