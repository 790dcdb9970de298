// `!`: a dictionary from symbol keys and as many values.
#include <arrow/api.h>

#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"

namespace brumo::ops {
namespace {

// The key texts in operand order. A list must hold symbols throughout: one other item refuses the
// whole list, and no partial result leaves this function.
Result<std::vector<std::string>> key_texts(const OmbraObj& keys) {
  const BrumoErr not_keys = BrumoErr::EvalErr("Not sym keys");
  if (auto* s = keys.get_if<Kind::Symbol>()) return std::vector<std::string>{*s};
  if (auto* list = keys.get_if<Kind::MixedList>()) {
    std::vector<std::string> out;
    for (const auto& item : *list) {
      if (!item.is(Kind::Symbol)) return not_keys;
      out.push_back(item.get<Kind::Symbol>());
    }
    return out;
  }
  if (keys.is(Kind::Series)) {
    // String and symbol series: a null element is the empty key.
    auto texts = keys.to_str_list();
    if (!texts.ok()) return not_keys;
    return std::vector<std::string>(texts->begin(), texts->end());
  }
  return not_keys;
}

}  // namespace

Result<OmbraObj> make_dict(const OmbraObj& keys, const OmbraObj& values) {
  if (keys.len() != values.len()) return BrumoErr::MismatchedLengthErr(keys.len(), values.len());
  BRUMO_ASSIGN_OR_RETURN(auto texts, key_texts(keys));
  Dict out;
  // One key takes the right operand whole, so a one-item list under a single key stays a list and
  // is not unwrapped to its item.
  if (texts.size() == 1) {
    out.insert(std::move(texts[0]), values);
    return OmbraObj::dict(std::move(out));
  }
  BRUMO_ASSIGN_OR_RETURN(auto items, values.to_items());
  // Keys and items are paired by position. The second bound keeps i inside items whatever to_items
  // returned, and moving is fine because both vectors are locals not read again.
  for (size_t i = 0; i < texts.size() && i < items.size(); ++i) out.insert(std::move(texts[i]), std::move(items[i]));
  return OmbraObj::dict(std::move(out));
}

}  // namespace brumo::ops
