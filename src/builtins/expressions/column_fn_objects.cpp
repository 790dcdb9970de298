/*
 * Lets series functions run inside query expressions by wrapping each one as a column function
 * object. The builders at the end fix the order of the input expressions, and each apply reads its
 * evaluated columns by those same positions, so the two must change together. Every apply checks
 * the number of inputs before it indexes them.
 */
#include "builtins/expressions/column_fn_objects.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/kernels/zone_convert.h"

#include <arrow/type.h>

#include "builtins/time/xbar.h"

namespace brumo {
namespace {

// Inputs fewer than the node was built with cannot come from the
// built-ins; refused rather than read past the list.
Status need_inputs(const std::vector<frame::Series>& inputs, size_t count, const char* fn) {
  if (inputs.size() >= count) return Status();
  return BrumoErr::Err(std::string("'") + fn + "' column function needs " + std::to_string(count) + " inputs, got " +
                       std::to_string(inputs.size()));
}

}  // namespace

Result<std::shared_ptr<arrow::Field>> FirstFieldColumnFn::output_field(
    const std::vector<std::shared_ptr<arrow::Field>>& fields) const {
  // A null first field is refused as well as an empty list, because the copy below dereferences
  // it.
  if (fields.empty() || !fields[0]) return BrumoErr::Err("'" + name() + "' column function has no input field");
  return std::make_shared<arrow::Field>(fields[0]->name(), fields[0]->type(), fields[0]->nullable(),
                                        fields[0]->metadata());
}

Result<frame::Series> XbarUdf::apply(const std::vector<frame::Series>& inputs) const {
  BRUMO_TRY(need_inputs(inputs, 2, "xbar"));
  return xbar_series(inputs[0], inputs[1]);
}

// The pointer form of dynamic_cast gives null for another type instead of throwing. The objects
// have no fields, so a matching type is all there is to compare.
bool XbarUdf::equals(const frame::ColumnFn& other) const { return dynamic_cast<const XbarUdf*>(&other) != nullptr; }

// The zone kernels come with the time built-ins; until then these refuse
// rather than return an unconverted column.
Result<frame::Series> TzUdf::apply(const std::vector<frame::Series>& inputs) const {
  BRUMO_TRY(need_inputs(inputs, 3, "tz"));
  return frame::tz_series(inputs[0], inputs[1], inputs[2]);
}

bool TzUdf::equals(const frame::ColumnFn& other) const { return dynamic_cast<const TzUdf*>(&other) != nullptr; }

Result<frame::Series> SetzUdf::apply(const std::vector<frame::Series>& inputs) const {
  BRUMO_TRY(need_inputs(inputs, 2, "setz"));
  // The zone is the zone column's first row; the other rows are not read.
  if (inputs[1].length() == 0) return BrumoErr::Err("setz timezone column is empty");
  // The cast to UTF-8 is what makes the static_cast to StringScalar below valid, whatever string
  // form the zone column is stored in.
  auto texts = arrow::compute::Cast(arrow::Datum(inputs[1].data()), arrow::utf8());
  if (!texts.ok()) return BrumoErr::Err(texts.status().message());
  auto first = texts->chunked_array()->GetScalar(0);
  if (!first.ok()) return BrumoErr::Err(first.status().message());
  // A null scalar prints as the text "null", which would otherwise go on as a zone name.
  if (!(*first)->is_valid) return BrumoErr::Err("setz timezone must be a non-null string");
  const std::string zone = static_cast<const arrow::StringScalar&>(**first).ToString();
  // The name is checked before the conversion, so a bad zone ends the call before the timestamps
  // are touched.
  BRUMO_TRY(frame::check_time_zone(zone));
  return frame::setz_series(inputs[0], zone);
}

bool SetzUdf::equals(const frame::ColumnFn& other) const { return dynamic_cast<const SetzUdf*>(&other) != nullptr; }

frame::Expr xbar_expr(frame::Expr values, frame::Expr bar) {
  return frame::column_function(std::make_shared<XbarUdf>(), {std::move(values), std::move(bar)});
}

frame::Expr tz_expr(frame::Expr timestamps, frame::Expr from_zone, frame::Expr to_zone) {
  // The source zone must stay input 1 and the target zone input 2; swapping them would still
  // build, since both are plain expressions.
  return frame::column_function(std::make_shared<TzUdf>(),
                                {std::move(timestamps), std::move(from_zone), std::move(to_zone)});
}

frame::Expr setz_expr(frame::Expr timestamps, frame::Expr zone) {
  return frame::column_function(std::make_shared<SetzUdf>(), {std::move(timestamps), std::move(zone)});
}

}  // namespace brumo
