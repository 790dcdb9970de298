#include "frame/exec/filter/select_rows.h"

#include <arrow/api.h>

#include <atomic>
#include <memory>
#include <vector>

#include "frame/column/parallel.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/filter/row_tests.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_ops.h"

namespace brumo::frame {
namespace {

// The operands of a chain of `and`s, in order: a row passes exactly when
// every one of them is true for it.
void conditions_of(const Expr& e, std::vector<Expr>& out) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Binary && n.name == expr_ops::kAnd && n.inputs.size() == 2) {
    conditions_of(n.inputs[0], out);
    conditions_of(n.inputs[1], out);
    return;
  }
  out.push_back(e);
}

// The test of one condition; nothing when it cannot be made.
std::unique_ptr<RowTest> test_of(const Expr& condition, const DataFrame& df, bool lone) {
  const RowWise rw = row_wise(condition);
  if (rw.row_wise && rw.reads_column && !rw.may_fail) {
    if (auto t = value_test(condition, df)) return t;
    if (auto t = text_test(condition, df)) return t;
    auto code = code_test(condition, df);
    if (!code.ok()) return nullptr;
    if (*code) return std::move(*code);
    return morsel_test(condition, df, lone);
  }
  // Over the whole table (morsel by morsel inside, where it can be).
  auto verdicts = eval_expr(condition, df);
  if (!verdicts.ok()) return nullptr;
  const auto id = verdicts->series.type()->id();
  if (id != arrow::Type::BOOL && !(lone && id == arrow::Type::NA)) return nullptr;
  return mask_test(verdicts->series);
}

}  // namespace

std::optional<Selection> select_rows(const DataFrame& df, const Expr& predicate) {
  if (!fast_paths_on()) return std::nullopt;
  std::vector<Expr> conditions;
  conditions_of(predicate, conditions);
  const bool lone = conditions.size() == 1;
  std::vector<std::unique_ptr<RowTest>> tests;
  for (const auto& c : conditions) {
    auto t = test_of(c, df, lone);
    if (!t) return std::nullopt;
    tests.push_back(std::move(t));
  }
  Selection selection(df.height());
  std::atomic<bool> failed{false};
  parallel_for(selection.morsels.size(), [&](size_t m) {
    MorselRows& rows = selection.morsels[m];
    for (const auto& t : tests) {
      if (rows.none()) break;
      if (!t->refine(selection, m, rows)) {
        failed.store(true);
        return false;
      }
    }
    return true;
  });
  if (failed.load()) return std::nullopt;
  return selection;
}

}  // namespace brumo::frame
