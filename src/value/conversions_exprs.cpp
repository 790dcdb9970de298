// Values into literal expressions and partition keys.
#include <arrow/chunked_array.h>

#include "value/conversions.h"
#include "value/partition_keys.h"

namespace brumo {

// Turns a value into literal expressions for the frame layer or into 32-bit partition keys.
// to_exprs sends the value, or each item of a mixed list, through to_lit_expr, so both accept the
// same kinds of single value. to_par_values works apart from them: it reads I32, Date and I64
// values itself and leaves a series to column_partition_keys.
Result<frame::Expr> OmbraObj::to_lit_expr() const {
  if (const auto* expr = get_if<Kind::Expr>()) return *expr;
  if (const auto* series = get_if<Kind::Series>()) return frame::lit(*series);
  if (is_null()) return frame::null_lit();
  // Typed by the atom, never inferred: an I32 literal stays 32-bit.
  if (is_atom()) return frame::lit(atom_scalar(*this));
  return BrumoErr::UnsupportedQueryValueTypeErr(type_name(*this));
}

Result<std::vector<frame::Expr>> OmbraObj::to_exprs() const {
  std::vector<frame::Expr> exprs;
  if (const auto* items = get_if<Kind::MixedList>()) {
    // An empty list gives no expressions. The first item that to_lit_expr refuses ends the loop,
    // and its error replaces the expressions gathered so far.
    exprs.reserve(items->size());
    for (const auto& item : *items) {
      BRUMO_ASSIGN_OR_RETURN(auto expr, item.to_lit_expr());
      exprs.push_back(std::move(expr));
    }
    return exprs;
  }
  BRUMO_ASSIGN_OR_RETURN(auto expr, to_lit_expr());
  exprs.push_back(std::move(expr));
  return exprs;
}

Result<std::vector<int32_t>> OmbraObj::to_par_values() const {
  auto invalid = [](const std::string& text) { return BrumoErr::Err(text + " is not valid partition"); };
  switch (kind()) {
    case Kind::I32: return std::vector<int32_t>{get<Kind::I32>()};
    case Kind::Date: return std::vector<int32_t>{get<Kind::Date>()};
    case Kind::I64: {
      // A key beyond 32 bits is refused: its low bits would name another
      // partition.
      const auto key = partition_key(get<Kind::I64>());
      if (!key) return invalid(fmt());
      return std::vector<int32_t>{*key};
    }
    case Kind::Series: {
      auto keys = column_partition_keys(*get<Kind::Series>().data());
      // The result holds either keys or a refusal, so std::get below cannot miss. A refusal that
      // carries a number names only that number; otherwise the message prints the whole series.
      if (auto* values = std::get_if<std::vector<int32_t>>(&keys)) return std::move(*values);
      const auto& refusal = std::get<PartitionKeyRefusal>(keys);
      if (refusal.out_of_range) return invalid(std::to_string(*refusal.out_of_range));
      return invalid(fmt());
    }
    default: return invalid(fmt());
  }
}

}  // namespace brumo
