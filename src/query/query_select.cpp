#include <cstdint>
#include <limits>

#include "query/query_convert.h"
#include "query/query_plan_steps.h"

namespace brumo {
namespace {

// The row count of a limit: its magnitude, held at the largest unsigned
// 32-bit count so that huge limits keep every row rather than wrap.
int64_t limit_rows(int64_t n) {
  const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<int64_t>(magnitude > kMax ? kMax : magnitude);
}

}  // namespace

Result<frame::LazyFrame> select_plan(const QueryRequest& request, frame::LazyFrame plan, std::vector<frame::Expr> op,
                                     std::vector<frame::Expr> by) {
  if (request.by.len() == 0) {
    if (op.empty()) op.push_back(frame::col("*"));
    plan = plan.select(std::move(op));
  } else {
    // Without op items every other column gives its value on the group's
    // last row.
    if (request.op.len() == 0) op = {frame::agg("last", frame::col("*"))};
    plan = plan.group_by(std::move(by), std::move(op), /*maintain_order=*/true);
  }
  auto n = query_to_i64(request.limit);
  if (!n.ok()) return BrumoErr::EvalErr("limited expression must be a number, " + n.error().message());
  if (*n > 0) plan = plan.slice(0, limit_rows(*n));
  if (*n < 0) {
    const int64_t rows = limit_rows(*n);
    plan = plan.slice(-rows, rows);
  }
  return plan;
}

}  // namespace brumo
