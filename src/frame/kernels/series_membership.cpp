#include "frame/kernels/series_membership.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/view_columns.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// What the kernels take: symbols as texts, views as plain arrays.
Result<Series> comparable(const Series& s) {
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(s));
  return without_views(decoded);
}

// A one-row bound against a longer column as a scalar the kernel spreads.
Result<arrow::Datum> bound_operand(const Series& bound, int64_t length) {
  if (bound.length() != 1 || length == 1) return arrow::Datum(bound.data());
  FRAME_ASSIGN_OR_RETURN(auto cell, bound.data()->GetScalar(0));
  return arrow::Datum(cell);
}

Result<Series> from_datum(const std::string& name, const arrow::Datum& d) {
  if (d.is_array()) return Series(name, d.make_array());
  return Series(name, d.chunked_array());
}

}  // namespace

Result<Series> series_filter(const Series& values, const Series& mask) {
  BRUMO_TRY(ensure_compute());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Filter(arrow::Datum(values.data()), arrow::Datum(mask.data())));
  return from_datum(values.name(), out);
}

Result<Series> series_between(const Series& values_in, const Series& lower_in, const Series& upper_in) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto values, comparable(values_in));
  BRUMO_ASSIGN_OR_RETURN(auto lower, comparable(lower_in));
  BRUMO_ASSIGN_OR_RETURN(auto upper, comparable(upper_in));
  // Integers meeting a float (the column or a bound) become floats,
  // rounded: the kernels' own widening refuses integers past the float's
  // exact range.
  auto common = numeric_common_type(values.type(), lower.type());
  if (common) common = numeric_common_type(common, upper.type());
  if (common && arrow::is_floating(common->id())) {
    for (Series* side : {&values, &lower, &upper}) { BRUMO_ASSIGN_OR_RETURN(*side, series_to_numeric(*side, common)); }
  }
  const int64_t n = values.length();
  for (const Series* bound : {&lower, &upper})
    if (bound->length() != 1 && bound->length() != n)
      return BrumoErr::Err("cannot compare a column of " + std::to_string(n) + " rows with a bound of " +
                           std::to_string(bound->length()) + " rows");
  BRUMO_ASSIGN_OR_RETURN(auto lo, bound_operand(lower, n));
  BRUMO_ASSIGN_OR_RETURN(auto hi, bound_operand(upper, n));
  arrow::Datum x(values.data());
  // Booleans lie between numbers as 0 and 1, as boolean atoms do.
  if (values.type()->id() == arrow::Type::BOOL && lower.type()->id() != arrow::Type::BOOL) {
    FRAME_ASSIGN_OR_RETURN(x, cp::Cast(x, arrow::int64()));
  }
  auto above = cp::CallFunction("greater_equal", {x, lo});
  auto below = above.ok() ? cp::CallFunction("less_equal", {x, hi}) : above;
  if (!above.ok() || !below.ok()) {
    const auto& status = above.ok() ? below.status() : above.status();
    // A pair of element types with no ordering between them.
    if (status.IsNotImplemented() || status.IsTypeError())
      return BrumoErr::UnsupportedBinaryOpErr("within", dtype_display(*values_in.type()),
                                              dtype_display(*lower_in.type()));
    return from_arrow(status);
  }
  FRAME_ASSIGN_OR_RETURN(auto both, cp::CallFunction("and_kleene", {*above, *below}));
  return from_datum(values_in.name(), both);
}

}  // namespace brumo::frame
