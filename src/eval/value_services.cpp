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
  // Items that cannot make a series are common here (a list literal of
  // mixed values); finding so is cheap, while the full error text would
  // print the whole list, nested lists and all.
  if (!items.empty()) {
    const Kind kind = items[0].kind();
    for (const auto& item : items)
      if (!item.is_atom() || item.kind() != kind) return BrumoErr::EvalErr("Not a unified data type mixed list");
  }
  return mixed_list_to_series(OmbraObj::list(items));
}

Result<MixedList> value_to_items(const OmbraObj& value) { return value.to_items(); }

}  // namespace brumo
