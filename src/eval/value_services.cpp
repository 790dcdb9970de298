// The evaluator's view of the value printer and conversions: each forwards
// to the value layer.
#include "eval/value_services.h"

#include "value/conversions.h"

namespace brumo {

std::string display_text(const OmbraObj& value) { return value.fmt(); }

std::string summary_text(const OmbraObj& value) { return value.summary(); }

Result<frame::Series> value_to_series(const OmbraObj& value) { return value.to_series(); }

Result<frame::Expr> value_to_lit_expr(const OmbraObj& value) { return value.to_lit_expr(); }

Result<frame::Series> list_to_series(const MixedList& items) {
  return mixed_list_to_series(OmbraObj::list(items));
}

Result<MixedList> value_to_items(const OmbraObj& value) { return value.to_items(); }

}  // namespace brumo
