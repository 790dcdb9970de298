#include "frame/exec/morsel/morsel_eval.h"

#include <arrow/api.h>

#include <new>

#include "frame/column/parallel.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/morsel/code_values.h"
#include "frame/exec/morsel/joined_chunks.h"
#include "frame/exec/morsel/morsels.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"

namespace brumo::frame {

bool worth_morsels(int64_t height) { return height >= 2 * kMorselRows && parallel_width() > 1 && fast_paths_on(); }

std::optional<Evaluated> eval_in_morsels(const Expr& whole, const DataFrame& df) {
  const int64_t height = df.height();
  if (!worth_morsels(height) || !computes_per_row(whole)) return std::nullopt;
  // Parts of one symbol column are evaluated by code first, for every
  // morsel to read.
  std::vector<Series> by_codes;
  const Expr e = with_symbol_parts(whole, df, by_codes);
  std::vector<std::string> names;
  if (!read_columns(e, names)) return std::nullopt;
  std::vector<Series> read;
  for (const auto& name : names) {
    auto column = df.column(name);
    for (const auto& c : by_codes)
      if (c.name() == name) column = c;
    if (!column) return std::nullopt;
    read.push_back(std::move(*column));
  }
  auto table = DataFrame::from_columns(read);
  if (!table.ok()) return std::nullopt;
  const size_t count = morsel_count(height);
  std::vector<std::optional<Evaluated>> parts(count);
  parallel_for(count, [&](size_t m) {
    const int64_t length = morsel_length(height, m);
    auto v = eval_expr(e, DataFrame(table->table()->Slice(morsel_begin(m), length)));
    if (!v.ok() || v->series.length() != length) return false;
    parts[m] = std::move(*v);
    return true;
  });
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  const auto& first = parts[0];
  if (!first) return std::nullopt;
  const auto type = first->series.type();
  for (const auto& part : parts) {
    // A piece that failed, or one whose type differs from the others'
    // (a type chosen by the values seen): the whole table decides.
    if (!part || !part->series.type()->Equals(*type)) return std::nullopt;
    for (const auto& chunk : part->series.data()->chunks()) chunks.push_back(chunk);
  }
  auto column = joined_chunks(std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
  if (!column.ok()) return std::nullopt;
  return Evaluated{Series(first->series.name(), *column), false};
}

}  // namespace brumo::frame

namespace brumo::frame {
namespace {

// Inputs made columns of one frame, each as an expression reading it (a
// one-row input as a literal, which every row shares).
struct InputFrame {
  int64_t height = 0;
  std::vector<Series> columns;

  explicit InputFrame(int64_t rows) : height(rows) {}
  std::optional<Expr> add(const Evaluated& v) {
    if (v.series.length() == height && !(v.scalar && height == 1)) {
      std::string name = "__input_" + std::to_string(columns.size());
      columns.push_back(v.series.rename(name));
      return col(std::move(name));
    }
    if (v.series.length() == 1) return lit(v.series);
    return std::nullopt;
  }
};

int64_t longest(const std::vector<const Evaluated*>& inputs) {
  int64_t out = 0;
  for (const auto* v : inputs) out = std::max(out, v->series.length());
  return out;
}

std::optional<Evaluated> over_inputs(const Expr& e, const InputFrame& inputs, std::string name) {
  if (inputs.columns.empty()) return std::nullopt;
  auto frame = DataFrame::from_columns(inputs.columns);
  if (!frame.ok()) return std::nullopt;
  auto out = eval_in_morsels(e, *frame);
  if (!out) return std::nullopt;
  out->series = out->series.rename(std::move(name));
  return out;
}

}  // namespace

std::optional<Evaluated> binary_in_morsels(const ExprNode& n, const Evaluated& left, const Evaluated& right) {
  const int64_t height = longest({&left, &right});
  if (!worth_morsels(height)) return std::nullopt;
  InputFrame inputs(height);
  auto l = inputs.add(left);
  auto r = l ? inputs.add(right) : std::nullopt;
  if (!r) return std::nullopt;
  // Named as the operators name their result: by the longer side.
  const bool by_right = left.series.length() == 1 && right.series.length() != 1;
  return over_inputs(binary(n.name, *l, *r), inputs, by_right ? right.series.name() : left.series.name());
}

std::optional<Evaluated> when_in_morsels(const std::vector<Evaluated>& conditions, const std::vector<Evaluated>& values,
                                         const Evaluated& otherwise) {
  std::vector<const Evaluated*> all;
  for (const auto& v : conditions) all.push_back(&v);
  for (const auto& v : values) all.push_back(&v);
  all.push_back(&otherwise);
  const int64_t height = longest(all);
  if (!worth_morsels(height) || values.empty()) return std::nullopt;
  InputFrame inputs(height);
  std::vector<WhenBranch> branches;
  for (size_t i = 0; i < conditions.size(); ++i) {
    auto c = inputs.add(conditions[i]);
    auto t = c ? inputs.add(values[i]) : std::nullopt;
    if (!t) return std::nullopt;
    branches.push_back(WhenBranch{std::move(*c), std::move(*t)});
  }
  auto o = inputs.add(otherwise);
  if (!o) return std::nullopt;
  return over_inputs(when(std::move(branches), std::move(*o)), inputs, values[0].series.name());
}

}  // namespace brumo::frame
