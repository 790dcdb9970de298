/*
 * Turns the key columns of a join's two sides into comparable row ids and puts the result table
 * together from its columns. Key expressions are evaluated to the height of their table; key_ids
 * then tries the join's own numbering and falls back to shared group ids, with null rows blanked
 * out. For the output, the right columns that are not skipped follow the left ones, renamed where
 * names collide.
 */
#include "frame/exec/join/join_rows.h"

#include <arrow/api.h>

#include "frame/expr/expr_eval.h"
#include "frame/kernels/row_groups.h"

namespace brumo::frame {
namespace {

// Rows with a null in any key never match.
std::vector<bool> has_null_key(const std::vector<Series>& keys, int64_t height) {
  std::vector<bool> out(static_cast<size_t>(height), false);
  for (const auto& k : keys) {
    if (k.null_count() == 0) continue;
    // `at` is the row the chunk starts at: with chunks of 3 and 2 rows, a null at position 1 of
    // the second marks row 4.
    int64_t at = 0;
    for (const auto& chunk : k.data()->chunks()) {
      for (int64_t i = 0; i < chunk->length(); ++i)
        if (chunk->IsNull(i)) out[static_cast<size_t>(at + i)] = true;
      at += chunk->length();
    }
  }
  return out;
}

ScratchVector<uint32_t> ids_with_nulls(const std::vector<Series>& keys, const arrow::UInt32Array& numbered,
                                       int64_t height) {
  // Whatever id a row with a null key was given is replaced by kNoKey, or null keys could match
  // each other.
  const auto nulls = has_null_key(keys, height);
  ScratchVector<uint32_t> out(static_cast<size_t>(height));
  for (int64_t i = 0; i < height; ++i)
    out[static_cast<size_t>(i)] = nulls[static_cast<size_t>(i)] ? kNoKey : numbered.Value(i);
  return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<JoinKeyIds> key_ids(const std::vector<Series>& lk, const std::vector<Series>& rk, int64_t left_height,
                           int64_t right_height) {
  // The smaller side's keys are numbered, the other side's looked up.
  if (left_height < right_height) {
    if (auto numbered = join_key_ids(lk, rk)) {
      BRUMO_ASSIGN_OR_RETURN(auto ids, std::move(*numbered));
      // The left side was passed as the build side, but `build` must hold the right side's ids, so
      // the two trade places.
      std::swap(ids.build, ids.probe);
      return ids;
    }
  } else if (auto numbered = join_key_ids(rk, lk)) {
    return std::move(*numbered);
  }
  // Reached only when join_key_ids gave nullopt; an error from it has already been returned.
  uint32_t count = 0;
  BRUMO_ASSIGN_OR_RETURN(auto ids, shared_group_ids({lk, rk}, &count));
  JoinKeyIds out;
  out.count = count;
  out.probe = ids_with_nulls(lk, *ids[0], left_height);
  out.build = ids_with_nulls(rk, *ids[1], right_height);
  return out;
}

Status check_right_height(int64_t height) {
  // Strictly below, so that kNoRow32 stays free to mean no row.
  if (height < static_cast<int64_t>(kNoRow32)) return Status();
  return BrumoErr::Err("the right table of a join holds more than " + std::to_string(kNoRow32 - 1) + " rows");
}

std::vector<std::string> plain_names(const std::vector<Expr>& exprs) {
  std::vector<std::string> out;
  for (const auto& e : exprs)
    if (e.kind() == ExprKind::Column) out.push_back(e.node().name);
  return out;
}

std::vector<Series> right_columns(const DataFrame& right, const std::vector<std::string>& skip) {
  std::vector<Series> kept;
  for (const auto& c : right.columns())
    if (!contains(skip, c.name())) kept.push_back(c);
  return kept;
}

Result<DataFrame> joined(std::vector<Series> columns, const std::vector<Series>& right_taken, const DataFrame& left,
                         const std::string& suffix) {
  const auto left_names = left.column_names();
  // With left columns id and v, a right v and the suffix _r give v_r.
  for (const auto& c : right_taken) columns.push_back(contains(left_names, c.name()) ? c.rename(c.name() + suffix) : c);
  if (columns.empty()) return DataFrame();
  return DataFrame::from_columns(columns);
}

Result<std::vector<Series>> key_columns(const std::vector<Expr>& exprs, const DataFrame& df) {
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(exprs, df));
  return broadcast_outputs(std::move(keys), df.height());
}

}  // namespace brumo::frame
