#include "query/partition_conditions.h"

#include <algorithm>
#include <limits>

#include "query/query_convert.h"

namespace brumo {
namespace {

constexpr int64_t kMinKey = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxKey = std::numeric_limits<int32_t>::max();

// Bounds beyond the key range are held at its ends, so that a bound in a
// finer unit (a timestamp's nanoseconds) never wraps into an unrelated key.
int32_t bound_key(int64_t v) { return static_cast<int32_t>(std::clamp(v, kMinKey, kMaxKey)); }

std::optional<int32_t> exact_key(int64_t v) {
  if (v < kMinKey || v > kMaxKey) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The keys of an empty range: no partition passes.
std::vector<int32_t> no_partition() { return {1, 0}; }

}  // namespace

const char* partition_column(DfType type) {
  switch (type) {
    case DfType::ByDate: return "date";
    case DfType::ByYear: return "year";
    case DfType::Single: return nullptr;
  }
  return nullptr;
}

Result<bool> PartitionConditions::add(const std::string& op, const OmbraObj& value) {
  if (op == "within") {
    BRUMO_ASSIGN_OR_RETURN(MixedList items, value.to_items());
    if (items.size() != 2) return false;
    BRUMO_ASSIGN_OR_RETURN(int64_t low, query_to_i64(items[0]));
    BRUMO_ASSIGN_OR_RETURN(int64_t high, query_to_i64(items[1]));
    raise_lower(bound_key(low));
    lower_upper(bound_key(high));
    return true;
  }
  if (op == ">=" || op == ">") {
    BRUMO_ASSIGN_OR_RETURN(int64_t v, query_to_i64(value));
    // The largest key stays the bound rather than wrapping past it.
    raise_lower(bound_key(op == ">" && v < kMaxKey ? v + 1 : v));
    return true;
  }
  if (op == "<=" || op == "<") {
    BRUMO_ASSIGN_OR_RETURN(int64_t v, query_to_i64(value));
    lower_upper(bound_key(op == "<" && v > kMinKey ? v - 1 : v));
    return true;
  }
  if (op == "=") {
    if (!value.is(Kind::I32) && !value.is(Kind::I64) && !value.is(Kind::Date))
      return BrumoErr::Err("'" + value.fmt() + "' is not valid partition");
    BRUMO_ASSIGN_OR_RETURN(int64_t v, query_to_i64(value));
    equal_ = exact_key(v);
    return true;
  }
  if (op == "in") {
    BRUMO_ASSIGN_OR_RETURN(MixedList items, value.to_items());
    std::vector<int32_t> keys;
    for (const auto& item : items) {
      BRUMO_ASSIGN_OR_RETURN(int64_t v, query_to_i64(item));
      if (auto key = exact_key(v)) keys.push_back(*key);
    }
    list_ = std::move(keys);
    return true;
  }
  return false;
}

std::vector<int32_t> PartitionConditions::keys() const {
  auto inside = [&](int32_t k) { return (!lower_ || k >= *lower_) && (!upper_ || k <= *upper_); };
  if (equal_) {
    if (!*equal_ || !inside(**equal_)) return no_partition();
    return {**equal_};
  }
  if (list_) {
    std::vector<int32_t> kept;
    for (int32_t k : *list_)
      if (inside(k)) kept.push_back(k);
    if (kept.empty()) return no_partition();
    // Two keys would read as a range: the repeat makes them a list.
    if (kept.size() == 2) kept.push_back(kept[1]);
    return kept;
  }
  if (lower_ || upper_) return {lower_.value_or(0), upper_.value_or(static_cast<int32_t>(kMaxKey))};
  return {};
}

}  // namespace brumo
