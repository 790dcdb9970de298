#include "frame/exec/morsel/morsel_eval.h"

#include <arrow/api.h>

#include <new>

#include "frame/column/parallel.h"
#include "frame/exec/fast_paths.h"
#include "frame/exec/morsel/joined_chunks.h"
#include "frame/exec/morsel/morsels.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/exec/scan/expr_columns.h"

namespace brumo::frame {

bool worth_morsels(int64_t height) { return height >= 2 * kMorselRows && parallel_width() > 1 && fast_paths_on(); }

std::optional<Evaluated> eval_in_morsels(const Expr& e, const DataFrame& df) {
  const int64_t height = df.height();
  if (!worth_morsels(height) || !computes_per_row(e)) return std::nullopt;
  std::vector<std::string> names;
  if (!read_columns(e, names)) return std::nullopt;
  std::vector<Series> read;
  for (const auto& name : names) {
    auto column = df.column(name);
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
