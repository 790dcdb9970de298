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

namespace {

// A row-wise expression and the frame of just the columns it reads, for
// morsels to be cut from. Parts of one symbol column are evaluated by code
// first, for every morsel to read.
struct MorselInput {
  Expr e;
  DataFrame table;
};

std::optional<MorselInput> morsel_input(const Expr& whole, const DataFrame& df) {
  std::vector<Series> by_codes;
  Expr e = with_symbol_parts(whole, df, by_codes);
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
  return MorselInput{std::move(e), std::move(*table)};
}

bool is_integer_type(const arrow::DataType& t) { return arrow::is_integer(t.id()); }

}  // namespace

std::optional<Evaluated> reduce_in_morsels(const ExprNode& agg, const DataFrame& df) {
  const int64_t height = df.height();
  if (agg.name != "sum" && agg.name != "min" && agg.name != "max") return std::nullopt;
  if (agg.inputs.size() != 1 || !worth_morsels(height) || !computes_per_row(agg.inputs[0])) return std::nullopt;
  auto input = morsel_input(agg.inputs[0], df);
  if (!input) return std::nullopt;
  const size_t count = morsel_count(height);
  // Each morsel reduced to one value where it is computed, instead of the
  // computed column being joined and read again.
  auto reduce = [&](size_t m) -> std::optional<Series> {
    const int64_t length = morsel_length(height, m);
    auto v = eval_expr(input->e, DataFrame(input->table.table()->Slice(morsel_begin(m), length)));
    if (!v.ok() || v->series.length() != length || !is_integer_type(*v->series.type())) return std::nullopt;
    auto one = aggregate(agg.name, v->series, agg.options);
    if (!one.ok()) return std::nullopt;
    return Series(v->series.name(), *one);
  };
  // Integers only, whose sums wrap and whose extremes are exact in any
  // grouping: the first morsel tells the type before the others start.
  std::vector<std::optional<Series>> parts(count);
  parts[0] = reduce(0);
  if (!parts[0]) return std::nullopt;
  parallel_for(count - 1, [&](size_t k) {
    parts[k + 1] = reduce(k + 1);
    return parts[k + 1].has_value();
  });
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  const auto type = parts[0]->type();
  for (const auto& part : parts) {
    if (!part || !part->type()->Equals(*type)) return std::nullopt;
    for (const auto& chunk : part->data()->chunks()) chunks.push_back(chunk);
  }
  const Series partials(parts[0]->name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
  auto out = aggregate(agg.name, partials, agg.options);
  if (!out.ok() || !(*out)->type()->Equals(*type)) return std::nullopt;
  return Evaluated{Series(partials.name(), *out), true};
}

std::optional<Evaluated> eval_in_morsels(const Expr& whole, const DataFrame& df) {
  const int64_t height = df.height();
  if (!worth_morsels(height) || !computes_per_row(whole)) return std::nullopt;
  auto input = morsel_input(whole, df);
  if (!input) return std::nullopt;
  const Expr& e = input->e;
  const auto* table = &input->table;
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
