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

namespace {

bool atoms_of_one_kind(const MixedList& items) {
  if (items.empty()) return false;
  const Kind kind = items[0].kind();
  if (kind > Kind::Symbol) return false;
  for (const OmbraObj& item : items)
    if (item.kind() != kind) return false;
  return true;
}

}  // namespace

OmbraObj list_literal_value(MixedList items) {
  // Telling atoms of one kind here spares a literal of mixed items (the
  // usual case) the failed conversion.
  if (atoms_of_one_kind(items)) {
    auto series = list_to_series(items);
    if (series.ok()) return OmbraObj::series(std::move(*series));
  }
  return OmbraObj::list(std::move(items));
}

Result<MixedList> value_to_items(const OmbraObj& value) { return value.to_items(); }

}  // namespace brumo
